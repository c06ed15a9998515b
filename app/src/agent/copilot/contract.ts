// The texts that tell Copilot how to answer: asking for files, and for a change, the patch block
// it must give back and what each reliance stop adds to that.

import { BLOCK_FORM } from '../review/decide';

export const NEED_INSTRUCTION = [
  'IF YOU NEED A FILE I DID NOT SEND: put `NEED: <workspace-relative path>` on a line',
  'of its own, once per file, and stop there. I will send it and ask again. Never',
  'invent the contents of a file you have not been given.',
].join('\n');

export function patchContract(scope: string[]): string {
  return [
    'HOW TO GIVE ME THE CHANGE',
    '',
    'Do not print whole files. Print a patch block per file, exactly in this form:',
    '',
    BLOCK_FORM,
    '',
    'Rules, all of which I check mechanically before anything is applied:',
    '',
    '1. One block per file. Files you did not change do not appear.',
    '2. Anchor lines are COPIED from the file I attached — character for character.',
    '   Do not retype them, reformat them, re-indent them or shorten them.',
    '3. The anchor plus the removed lines must occur EXACTLY ONCE in the file. If they',
    '   do not, extend the anchor upward until they do.',
    '4. No `...`, no `// unchanged`, no `// rest of file`. A block that summarises is',
    '   rejected whole — I cannot tell a summary from a deletion.',
    '5. `@@ anchor` may be empty when the removed lines are already unique.',
    '   `--- remove` may be empty for a pure insertion after the anchor.',
    '6. Several separate edits to one file are several `@@ anchor … @@ end` groups',
    '   inside one block.',
    '7. If a change would touch most of a file, say so instead of sending a giant',
    '   patch. A genuine full rewrite is `<<<QUORVANE-PATCH v1 mode=replace file=…>>>`',
    '   with a single `+++ insert` section — use it rarely and say why.',
    '8. A file that does not exist yet has nothing to anchor to, so print it whole in',
    '   a fenced block and put its path in the fence: ```ts path=src/new/thing.ts.',
    '   For a file I attached, do not print it whole — anchor it. A whole file with a',
    '   function missing from the middle looks exactly like a correct answer, so I',
    '   refuse any rewrite that comes back much shorter than the file I sent you.',
    '9. Put every patch block inside a fenced code block: a line of three backticks',
    '   before it and after it. Outside a fence this chat renders Markdown and eats',
    '   underscores, asterisks and <angle brackets>, so the patch stops matching the file.',
    '10. The insert goes right AFTER the anchor. To insert BEFORE a line, put that line',
    '    in `--- remove` and repeat it as the last line of `+++ insert`. Never repeat',
    '    anchor lines inside `+++ insert` — they stay where they are.',
    '11. Indent inserted lines exactly as the file indents around the anchor. When your',
    '    anchor matches the file character for character I keep your indentation as is.',
    '',
    'Change only these files:',
    ...(scope.length
      ? scope.map((p) => `  - ${p}`)
      : ['  (whichever of the files above the change belongs in)']),
    '',
    'Outside the blocks, explain the change in a sentence or two. Prose outside a',
    'block is read by a person; only what is inside a block is applied, and every',
    'change is reviewed as a diff before it touches the disk.',
    '',
    'If you would rather send an ordinary unified diff (`--- a/path`, `+++ b/path`,',
    '`@@`), I will take that too — I ignore the line numbers and match on the',
    'context lines, so they do not have to be right. The block form above is still',
    'the one I would rather have, because it cannot be ambiguous about which file.',
  ].join('\n');
}

const REVIEW_NOTE = [
  'NO AGENT WILL CHECK THIS BEFORE IT IS REVIEWED. A person will, from the diff alone. So',
  'beside every patch block, also give me — each on its own line, outside the blocks:',
  'VERIFY: <one command, runnable from the workspace root, that proves the change>',
  'EXPECT: <what that command prints, or its exit code, when the change is right>',
  'SURE: <the files you would need to see to be certain of this change, or none>',
  'Whole files are not accepted for an existing file at this stop — anchor every',
  'change. A rewrite with a function missing from the middle looks exactly like a',
  'correct answer, and nobody here will run it before it is judged.',
].join('\n');

const SUMMARY_LINE = [
  'After the blocks, one line and nothing after it:',
  'SUMMARY: {"files": ["<path>", …], "hunks": <number>, "confidence": "high" | "medium" | "low", "notes": "<one sentence>"}',
].join('\n');

/** What a stop adds to the patch contract of a change. */
export function stopAdditions(stop: number): string {
  if (stop <= 1) return `${REVIEW_NOTE}\n\n${SUMMARY_LINE}`;
  if (stop === 2) return SUMMARY_LINE;
  return '';
}

export const CONTEXT_ONLY =
  'This message is context only. More is coming, and the question is in the last one. Reply with exactly "OK" and nothing else.';

export const IMAGE_ASK =
  'Generate the image itself and show it in this reply — an actual picture, not a description of one.';

export const STOP_ZERO_NOTE =
  '*Claude is off at this stop: these changes have not been reviewed by an agent. The diffs are yours to judge.*';
