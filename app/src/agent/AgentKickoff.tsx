// The editor's first pane with a folder open and the agent first: the compact kickoff.

import { Kickoff } from './panel/Kickoff';

export default function AgentKickoff() {
  return (
    <div className="pane-placeholder agent-kickoff">
      <Kickoff variant="compact" />
    </div>
  );
}
