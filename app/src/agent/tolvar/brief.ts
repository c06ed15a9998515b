// The brief a Claude hand-off is sent: the question, what Claude missed, orientation about the
// workspace that its session does not already hold, and the task again at the end so it is the
// last thing read.

import { decide, heldSentence, type Decision, type Tracker } from './tracker';

export const MAP_LINES = 120;
export const FILE_LINES = 12;

export interface BriefInput {
  question: string;
  /** The wrapped missed-turns block, or ''. */
  block: string;
  talk: boolean;
  recall: boolean;
  root: string | null;
  why: string;
  note: string;
  learnings: string;
  memory: string;
  emptyWorkspace: boolean;
  /** The estate text, read only for plan turns that do not continue a plan. */
  estate: string;
  files: { path: string; score: number }[];
  missing: string[];
  tree: string[];
}

export interface Brief {
  text: string;
  decisions: Decision[];
  mapLines: string[];
  mapWhole: boolean;
}

const TALK =
  '[Tolvar — Just talk: a side conversation, not about any project. There is no workspace here, no files and no tools; answer from what you know and from this conversation]';
const RECALL_WITH_BLOCK =
  '[Tolvar — this question is about this conversation itself. Answer it from your own earlier turns in this session and the block above together; do not search or read the workspace for it. If neither holds the answer, say so]';
const RECALL_HEARD =
  '[Tolvar — this question is about this conversation itself, and you have heard every turn of it. Answer it from your own earlier turns in this session; do not search or read the workspace for it. If they do not hold the answer, say so]';

export function buildBrief(t: Tracker, b: BriefInput): Brief {
  const question = b.question.trim();
  const out: string[] = [question];
  if (b.block) out.push('', b.block);
  const done = (decisions: Decision[] = []): Brief => ({
    text: out.join('\n'),
    decisions,
    mapLines: [],
    mapWhole: false,
  });
  if (b.talk) {
    out.push('', TALK);
    return done();
  }
  if (b.recall) {
    out.push('', b.block ? RECALL_WITH_BLOCK : RECALL_HEARD);
    return done();
  }
  if (!b.root) {
    out.push('[Tolvar — no workspace is open; answer from what is above]');
    return done();
  }
  const mapLines = b.tree.slice(0, MAP_LINES);
  const mapWhole = b.tree.length <= MAP_LINES;
  const decisions = [
    decide(t, 'note', b.note),
    decide(t, 'learnings', b.learnings),
    decide(t, 'estate', b.estate),
    decide(t, 'map', mapLines.join('\n'), mapLines),
  ];
  const [note, learnings, estate, map] = decisions;
  out.push(
    '',
    '[Tolvar — context for orientation; do not restate it]',
    `Handed to you because: ${b.why}.`,
    `Workspace root: ${b.root}`,
  );
  if (b.note && note.state !== 'held') {
    out.push(
      note.state === 'changed'
        ? `WHAT THIS WORKSPACE IS (its TOLVAR.md — CHANGED since turn ${note.turn}; this text replaces the copy earlier in this session, and nobody edited it on your behalf):`
        : 'WHAT THIS WORKSPACE IS (its TOLVAR.md, written by its owner for you):',
      b.note,
      '',
    );
  }
  if (b.learnings && learnings.state !== 'held') {
    out.push(
      learnings.state === 'changed'
        ? `WHAT EARLIER CONVERSATIONS LEARNED HERE (its learnings file — CHANGED since turn ${learnings.turn}):`
        : 'WHAT EARLIER CONVERSATIONS LEARNED HERE (its learnings file):',
      b.learnings,
      '',
    );
  }
  if (b.memory) out.push(b.memory);
  const held = heldSentence(decisions);
  const ending = ['[End context]', '', `THE TASK (the user's words, as above): ${question}`];
  if (b.emptyWorkspace) {
    out.push(
      'THIS WORKSPACE IS EMPTY: there is nothing in it but dotfiles or version-control metadata.',
      'No files to read, no projects to reuse, no conventions to follow; nothing here is known about',
      'any wider organisation, so assume none.',
    );
    if (held) out.push(held);
    out.push(...ending);
    return { text: out.join('\n'), decisions, mapLines, mapWhole };
  }
  if (b.estate && estate.state !== 'held') {
    if (estate.state === 'changed') {
      out.push(
        `(The workspace's rules and existing projects have CHANGED since turn ${estate.turn}; this is the new reading.)`,
      );
    }
    out.push(b.estate, '');
  }
  if (b.files.length) {
    out.push('Files this question is probably about — read them with read_file if useful:');
    for (const f of b.files.slice(0, FILE_LINES)) out.push(`- ${f.path} (score ${f.score})`);
    if (b.files.length > FILE_LINES)
      out.push(`- …and ${b.files.length - FILE_LINES} more the picker ranked lower`);
  } else {
    out.push('The picker matched no file to this question; use list_files and find_files.');
  }
  if (b.missing.length)
    out.push(`Paths named in the question that do not exist here: ${b.missing.join(', ')}.`);
  if (mapLines.length && map.state !== 'held') {
    const added = map.added;
    if (
      map.state === 'changed' &&
      added &&
      added.length > 0 &&
      added.join('\n').length < mapLines.join('\n').length
    ) {
      const what =
        added.length === 1 ? 'this one line is new' : `these ${added.length} lines are new`;
      out.push(
        `Workspace map: the listing earlier in this session still stands, and ${what} since turn ${map.turn}:`,
      );
      for (const l of added) out.push(`+ ${l}`);
    } else {
      const head =
        map.state === 'changed'
          ? `Workspace map (${mapLines.length} of ${b.tree.length} lines; CHANGED since turn ${map.turn}, so here it is whole and replaces the earlier listing; list_files shows the rest):`
          : `Workspace map (${mapLines.length} of ${b.tree.length} lines; list_files shows the rest):`;
      out.push(head, ...mapLines);
    }
  }
  if (held) out.push(held);
  out.push(...ending);
  return { text: out.join('\n'), decisions, mapLines, mapWhole };
}
