// For the test files of the Copilot pane: the stand-in Copilot page on 127.0.0.1 and a driver whose
// windows load it in their pane (QOR_COPILOT_URL is read only with --automation), started before
// the file's tests and ended after them, failed ones included. `env` adds what the file's windows
// read besides. The answer is filled in once the file's tests start: {standIn, driver}.

import { after, before } from 'node:test';
import { startCopilotStandIn } from '../fixtures/copilot-app/server.mjs';
import { startDriver } from './harness.mjs';

export function withCopilotStandIn(env = {}) {
  const started = { standIn: null, driver: null };
  before(async () => {
    started.standIn = await startCopilotStandIn();
    Object.assign(process.env, { QOR_COPILOT_URL: started.standIn.url, ...env });
    started.driver = await startDriver();
  });
  after(() => {
    started.driver?.stop();
    started.standIn?.close();
  });
  return started;
}
