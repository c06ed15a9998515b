// The instruction that follows the brief when a turn goes to Claude: by the stop and the intent,
// how much of the rationed participant this turn may spend.

import { gatherFolder } from './gathered';
import { stopName, type RouteDecision } from './route';

export const RESERVE =
  'Do exactly this and stop. You are the one participant here with hands on the machine, and the one that is rationed, so this turn is small on purpose: run what is asked and report what happened in a few lines, or repair the one failure named with the tools you have. Do not plan the wider task, do not explore beyond what this needs, do not propose changes beyond the fix.';
export const DEBUG_ADDITION =
  ' Read the failure with the tools (run_command, read_file, get_diagnostics), find the cause, and propose the smallest fix as a diff through write_file. If the cause is not in the files named, say which file to look at next rather than reading the tree.';
export const SMALL_STEP =
  'Say in two lines what you will do, then do it, and keep the turn small. A change is a diff through write_file, reviewed before it lands. If the task is larger than one turn, say what the units would be and stop after the first.';
export const TASK =
  'This is your task. The map and the files named above are orientation, not a limit: read what you need with read_file and search_content, do the work, propose every change through write_file, and run what verifies it with run_command. Say what you verified and what you did not.';

const LEARNINGS =
  'Durable learnings about this workspace live in .qzv/quorvane/learnings.md, and every later conversation’s brief carries that file. When you learn something the next session would otherwise have to rediscover -- a rule, where something lives, how a step is done here, a trap -- or when the user asks what you learned, offer it as an addition to that file: a proposed diff through write_file that appends dated entries at the end and never rewrites existing ones. Never keep a learning only in the conversation, and never write it without the diff.';

export const PLAN_CONTINUES = [
  'This continues the plan made earlier in this conversation. Carry out the step the user just',
  'agreed to, and only that step, the way this workspace says such a step is done (cite where it',
  'says so, by file and heading).',
  '- Every file change is proposed through write_file and reviewed as a diff before it lands.',
  '- Every command goes through run_command with its own approval; say which machine it touches.',
  '  A push to a branch that deploys is a production deploy: say so before proposing it.',
  '- A dev server, watcher or any process that keeps running is started with start_process, never',
  '  run_command (which would hold this turn until it times out): it runs in a terminal tab the user',
  '  sees and returns at once. Tell the user the local URL; check it with read_process_output.',
  '- Steps you cannot or must not do yourself (creating a remote, an account, a tenant, an OAuth',
  '  client, a ticket) are listed as the owner’s, one at a time; never provision them by script.',
  '- Stop after the step and say what the next one would be.',
  LEARNINGS,
].join('\n');

export const PLAN_EMPTY = [
  'This is a PLANNING turn, and this workspace is EMPTY: nothing is in it yet but version-control',
  'metadata, if that. Say so in your first sentence. There are no existing projects, rules or',
  'conventions here to reuse: assume no organisation’s accounts, hosts, databases, sign-in or',
  'deployment pipeline, and do not carry in technology preferences from anywhere else.',
  '1. Ask the two or three questions whose answers change the design -- who uses it, on which',
  '   devices, whether it has to be reachable beyond this machine, what data it must keep.',
  '2. Compare two or three stacks that fit, each with one honest trade-off, and recommend one.',
  '3. Propose a plan in milestones. The first milestone runs on this machine only: a local',
  '   database or file storage, no accounts, no hosting, no remote.',
  'In this turn write no file, run no command and propose no diff.',
].join('\n');

export const PLAN = [
  'This is a PLANNING turn. Discuss before anything is built: in this turn write no file, run no',
  'command and propose no diff.',
  '1. Read first. The workspace’s own guidance is in the brief above (WORKSPACE GUIDANCE); an',
  '   excerpt that was cut says so -- read_file the rest of any rules document before relying on it,',
  '   and the README of every existing project that might overlap before recommending anything.',
  '2. What already exists. Name the projects and products here that already cover part of what is',
  '   asked, and what each covers. Propose integrating with them instead of rebuilding them; only the',
  '   gap is new work. A capability the workspace already has (sign-in, messaging, monitoring,',
  '   deployment) is used, not replaced with a third-party suggestion.',
  '3. The rules that bind it. State each workspace rule that applies with its source: the file and',
  '   the heading, quoted exactly as it appears (for example docs/working-rules.md, "## Releases"), as',
  '   you have seen in the brief or in a file you read this turn -- never a section number from',
  '   memory. Something you recommend that no document says is labelled as your suggestion.',
  '4. The proposal: where it lives, the stack (following this workspace’s conventions), its pieces,',
  '   and the order of steps, each one small enough to approve on its own.',
  '5. End with the few questions whose answers would change the design. Not with code.',
].join('\n');

export function gatherInstruction(question: string, copilotNext: boolean): string {
  const s = gatherFolder(question);
  return [
    'This turn is a GATHER. The raw data is not in the repository: it is on a running site, behind',
    'a login, in an export endpoint or a database — the note above says where. Go and get it.',
    '',
    '1. Fetch the data with run_command (curl, ssh, a management command — the user approves each',
    '   one). Use credentials from where the workspace note says they live; never paste a credential',
    '   into a file you write or into your answer.',
    '   Never ask the user for a credential: not a password, a token, a session cookie, or to unlock',
    '   a file the host refused you. A credential file that is refused makes that source unreachable',
    '   for this turn, and nothing more.',
    `2. Write what you fetched into \`${s}/\` as files a spreadsheet or a model can read — CSV or`,
    '   JSON for records, Markdown for the documents that describe them — and an `INDEX.md` saying',
    '   what each file is, where it came from, and when. Keep each file under 200 KB; split otherwise.',
    '3. If a source cannot be reached, say which and why in one line, then gather the rest: the',
    '   documents and code that describe the data (its schema, the export code, the docs that explain',
    '   it) are worth gathering on their own, and the turn still ends with GATHERED lines.',
    '4. End your answer with one line per file you wrote, each on its own line and nothing else on it:',
    `   GATHERED: ${s}/<file>`,
    copilotNext
      ? 'Do not analyse the data yourself: the files go to Copilot next, in this same turn, with the original question.'
      : 'Then answer the original question from what you gathered.',
  ].join('\n');
}

const FRAME = /^frame\b[:\s-]*/i;

/** A framing turn's question without the word "frame"; null when the turn is no framing turn. */
export function framedQuestion(question: string): string | null {
  return FRAME.test(question) ? question.replace(FRAME, '') : null;
}

export function framingInstruction(stop: number): string {
  return [
    '',
    `[Tolvar — a framing turn at the ${stopName(stop)} stop. Frame; do not do.]`,
    'Read only what you must to frame this, then answer with exactly these sections and stop:',
    '',
    'GOAL: one line, in plain language, that a resumed session could pick up from.',
    'UNITS: a numbered list; each unit is ONE committable change naming the files it touches',
    '  and one line saying what changes in them. Order them so each leaves the tree working.',
    'ACCEPTANCE: the observable results that mean the task is done, as a list.',
    'VERIFY: one command, runnable from the workspace root, that checks the acceptance.',
    'ESCALATIONS: how many units may come back to you if they fail (default 2), and why.',
    '',
    'Do not write the code. Do not propose a diff. The units go to a participant that is',
    'unlimited and has no hands; you are the one that is rationed and has them, and this turn',
    'spends you on the decision that sets everything downstream, not on the typing.',
  ].join('\n');
}

/** The instruction for a Claude turn, or '' when the stop sends none. */
export function instructionFor(
  d: RouteDecision,
  o: { emptyWorkspace?: boolean; copilotNext?: boolean } = {},
): string {
  if (framedQuestion(d.question) !== null) return framingInstruction(d.stop);
  if (d.intent === 'gather') return gatherInstruction(d.question, o.copilotNext === true);
  const stop = d.stop;
  if (stop >= 1 && d.intent === 'plan')
    return d.continuing ? PLAN_CONTINUES : o.emptyWorkspace ? PLAN_EMPTY : PLAN;
  if (stop === 0) return '';
  if (stop === 1) return d.intent === 'debug' ? RESERVE + DEBUG_ADDITION : RESERVE;
  if (stop === 2) {
    if (d.intent === 'machine') return RESERVE;
    if (d.intent === 'debug') return RESERVE + DEBUG_ADDITION;
    if (d.kind === 'change') return SMALL_STEP;
    return SMALL_STEP.replace(
      'A change is a diff',
      'If a change turns out to be needed it is a diff',
    );
  }
  return TASK;
}
