// The route card every Tolvar turn opens with, the answer of a refused turn, and the help notice
// of a conversation's first turn.

import type { Engagement } from './auto';
import { commandToRun } from './classify';
import { stopName, type RouteDecision } from './route';
import type { ToolStep } from '../types';

export interface CardInput {
  turnId: string;
  decision: RouteDecision;
  /** The conversation's own reliance (5 for Auto). */
  reliance: number;
  engagement: Engagement | null;
  purpose: 'ask' | 'again' | 'correction';
  attempt?: number;
}

export function stopLabel(
  decision: RouteDecision,
  reliance: number,
  engagement: Engagement | null,
): string {
  const name = stopName(decision.stop);
  if (reliance !== 5) return name;
  if (!engagement) return `${name} (Auto)`;
  const until = new Date(engagement.until).toLocaleTimeString();
  return `${name} (Auto: ${engagement.kind} limit reported, until ${until})`;
}

export function routeCard(input: CardInput): ToolStep {
  const d = input.decision;
  const parts = [`Route: ${d.road}`];
  if (d.intent) parts.push(d.intent);
  parts.push(d.kind, stopName(d.stop));
  const title = parts.join(' · ') + (d.overridden ? ' · override' : '');
  return {
    id: `${input.turnId}-route`,
    title,
    kind: 'think',
    status: 'done',
    input: {
      road: d.road,
      kind: d.kind,
      intent: d.intent ?? null,
      overridden: d.overridden,
      stop: d.stop,
      stopName: stopLabel(d, input.reliance, input.engagement),
      auto: input.reliance === 5,
      roadAtBalanced: d.roadAtBalanced,
      purpose: input.purpose,
      recall: d.recall === true,
      attempt: input.attempt ?? 0,
    },
    result: d.why,
  };
}

export interface TurnTally {
  copilotMessages: number;
  osprineCalls: number;
  claudeModel: string | null;
  ms: number;
}

/** The card's result once the turn has ended. */
export function finishedCardResult(d: RouteDecision, t: TurnTally): string {
  return (
    `${d.why} · stop ${stopName(d.stop)} · balanced would take ${d.roadAtBalanced}` +
    ` · copilot messages ${t.copilotMessages} · osprine calls ${t.osprineCalls}` +
    ` · claude model ${t.claudeModel || 'none'} · ${t.ms} ms`
  );
}

const fenced = (text: string) => `\n\n\`\`\`\n${text}\n\`\`\``;

/** The answer of a refused turn. */
export function refusalText(d: RouteDecision, text: string): string {
  if (d.talk) {
    return '**This conversation is Just talk, so it carries no project.** `/local` answers from the workspace; switch the conversation to Project for that.';
  }
  const verb = d.intent === 'debug' ? 'debug it' : 'run it';
  const head = `**Claude is off at the ${stopName(d.stop)} stop, and this turn needs the machine.** Nothing else here can ${verb}. `;
  if (d.intent !== 'machine') {
    return `${head}Move the slider to Reserve or above, or say \`/claude\`, and it goes to a Claude session.`;
  }
  const command = commandToRun(text);
  if (!command || command === text.trim()) {
    return `${head}Nothing in your message is a command to paste; run it yourself in a terminal, or move the slider to Reserve or above and it goes to a Claude session.`;
  }
  return `${head}Run it yourself:${fenced(command)}`;
}

export const HELP_TEXT = [
  '**Tolvar.** I route one question across three participants, and I say which one did what.',
  '',
  '- **The workspace.** The first message attaches the complete structure of the project as a file; after that only the files your question is about are picked, sixty being a ceiling for the whole conversation. What is sent is uploaded when the file input accepts it and put in the message as text when not, and anything withheld is named. Files Copilot already has are not sent again unless they changed on disk or Copilot asks.',
  '- **Copilot** reads and writes the code; its turns are unlimited.',
  '- **This machine** asks Copilot for an anchored patch and checks every anchor against the real file. It takes whole files too, deciding from the disk whether a file is new or rewritten and refusing any rewrite it cannot show to be complete. Every file arrives as a diff for you to approve or reject.',
  '- **Commands:** `/local`, `/copilot`, `/code` and `/ask`.',
  '- **Claude:** `/claude` hands the turn to a Claude session — Claude Code when it is installed, else the API key. It is the one participant with hands on this machine, and the rationed one.',
  '- **Osprine** is free and in-house: weather, time, summaries and tickets go there on their own, and `/osprine` sends anything else. Each participant keeps its own thread and is told what the others said since it last spoke; Osprine compacts older turns into a digest in a session of its own.',
  '- Machine turns go to Claude and never to Copilot; gather turns go to Claude to fetch into the context folder and then, in the same turn, to Copilot.',
  '- The workspace brief `.qzv/project.md` (or an older `TOLVAR.md` at the root) is read every turn: Claude gets it whole, Copilot its first section, and a product it names is ours.',
  '- The reliance control has five stops from Off to Claude. It chooses only among participants that can take a turn (the machine is always Claude’s, images and the Microsoft 365 estate always Copilot’s, weather and tickets always Osprine’s), and every turn’s first card shows the road Balanced would have taken.',
  '- A patch that will not apply is sent back at most twice; then, at Balanced and above, Claude makes the change, at most two files per conversation. A command Copilot proposes is shown, never run.',
  '- Limits on files taken out of an answer: a fenced block that names no file is left alone and counted, and a new file’s length cannot be checked, so its diff is the whole file.',
  '- Cancelling stops the turn and every running sub-session.',
].join('\n');
