// The step "What was said to Copilot": each message sent and the answer, shortened to what a
// person reads at a glance.

const LINES_SHOWN = 24;
const LINE_CHARS = 160;

export const exchangeTitle = (round: number) =>
  round > 0 ? `What was said to Copilot (round ${round})` : 'What was said to Copilot';

function cut(line: string): string {
  if (line.length <= LINE_CHARS) return line;
  const head = Math.floor(LINE_CHARS * 0.6);
  const tail = LINE_CHARS - head - 3;
  return `${line.slice(0, head)} … ${line.slice(line.length - tail)}`;
}

function excerpt(header: string, text: string): string[] {
  const lines = text.split('\n');
  const shown = lines.slice(0, LINES_SHOWN);
  const out = [`${header} — ${text.length} characters, ${lines.length} lines`];
  out.push(...shown.map((l) => `  | ${cut(l)}`));
  const hiddenLines = lines.length - shown.length;
  if (hiddenLines > 0) {
    const hiddenChars = lines.slice(LINES_SHOWN).join('\n').length;
    out.push(`  (${hiddenLines} more lines, ${hiddenChars} characters not shown)`);
  }
  return out;
}

export function exchangeDetail(sent: string[], received: string): string {
  const out: string[] = [];
  sent.forEach((m, i) =>
    out.push(...excerpt(sent.length > 1 ? `sent ${i + 1} of ${sent.length}` : 'sent', m)),
  );
  out.push(...excerpt('received', received));
  const chars = sent.reduce((n, m) => n + m.length, 0);
  out.push(
    `${sent.length} message${sent.length === 1 ? '' : 's'} out, ${chars} characters; ${received.length} characters back`,
  );
  return out.join('\n');
}
