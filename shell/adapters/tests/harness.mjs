// Runs the bridge under node with the fake claude first on PATH, in a state folder of its own.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const BRIDGE = join(here, '..', 'claude-cli.mjs');
export const FAKE_BIN = join(here, 'fake-bin');

export function fakeState(files = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'fake-claude-'));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  return dir;
}

export function bridgeEnv(dir, path = `${FAKE_BIN}:${process.env.PATH}`) {
  return { ...process.env, PATH: path, FAKE_CLAUDE_DIR: dir };
}

const CATALOG = join(here, '..', 'catalog.mjs');

/**
 * Runs `--catalog [--update]` to its end; resolves the printed values. With `limits` the catalog
 * runs with those step limits instead, through its module (the script itself has no such switch).
 */
export function runCatalog(dir, { update = false, path, limits } = {}) {
  return new Promise((resolve, reject) => {
    const args = limits
      ? [
          '--input-type=module',
          '-e',
          `import { catalog } from ${JSON.stringify(CATALOG)};
           await catalog({ update: ${update}, limits: ${JSON.stringify(limits)} });
           process.exit(0);`,
        ]
      : [BRIDGE, '--catalog', ...(update ? ['--update'] : [])];
    const child = spawn(process.execPath, args, {
      env: bridgeEnv(dir, path),
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const lines = [];
    createInterface({ input: child.stdout }).on('line', (line) => lines.push(JSON.parse(line)));
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, lines }));
  });
}

/** The bridge as an agent, driven the way the desktop drives it. */
export class Agent {
  constructor(dir, { hostTool } = {}) {
    // Its own process group, as the desktop starts it.
    this.child = spawn(process.execPath, [BRIDGE], {
      env: bridgeEnv(dir),
      stdio: ['pipe', 'pipe', 'inherit'],
      detached: true,
    });
    this.messages = [];
    this.lines = [];
    this.waiters = [];
    this.nextId = 1;
    this.hostTool = hostTool ?? (() => ({ result: { text: 'hello' } }));
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      this.lines.push(line);
      this.messages.push(message);
      if (message.method && message.id !== undefined) {
        const answer = this.hostTool(message.method, message.params);
        this.write({ id: message.id, ...answer });
      }
      this.waiters = this.waiters.filter((w) => !w(message));
    });
  }
  write(message) {
    this.writeLine(JSON.stringify({ jsonrpc: '2.0', ...message }));
  }
  writeLine(line) {
    this.child.stdin.write(line + '\n');
  }
  /** Resolves the first message (already seen or still to come) that `test` accepts. */
  waitFor(test, seen = true) {
    if (seen) {
      const found = this.messages.find(test);
      if (found) return Promise.resolve(found);
    }
    return new Promise((resolve) =>
      this.waiters.push((m) => (test(m) ? (resolve(m), true) : false)),
    );
  }
  request(method, params = {}) {
    const id = this.nextId++;
    this.write({ id, method, params });
    return this.waitFor((m) => m.id === id && m.method === undefined);
  }
  updates() {
    return this.messages.filter((m) => m.method === 'session/update').map((m) => m.params.update);
  }
  async initialize(extra = {}) {
    return this.request('initialize', {
      protocolVersion: 1,
      sessionId: 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee',
      workspace: { root: process.cwd(), name: 'w' },
      resume: false,
      ...extra,
    });
  }
  prompt(text, extra = {}) {
    return this.request('session/prompt', {
      sessionId: 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee',
      prompt: [{ type: 'text', text }],
      context: {},
      guardrails: { containWorkspace: true, refuseSecrets: true },
      ...extra,
    });
  }
}
