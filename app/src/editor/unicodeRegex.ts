// The find panel's regular expressions with Perl's classes and word assertions in Unicode's
// meaning, as the workspace search and ripgrep give them: the engine's own "\w", "\b", "\d" know
// only ASCII even in its Unicode mode, and its "\s" differs from Unicode's White_Space.

const WORD = String.raw`\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}`;
const IS_WORD = `[${WORD}]`;

/** The members (inside a bracket expression) or the atom (outside) each escape becomes. */
function replacement(escaped: string, inClass: boolean): string | null {
  switch (escaped) {
    case 'w':
      return inClass ? WORD : IS_WORD;
    case 'W':
      return inClass ? null : `[^${WORD}]`; // a class cannot hold this complement
    case 'd':
      return String.raw`\p{Nd}`;
    case 'D':
      return String.raw`\P{Nd}`;
    case 's':
      return String.raw`\p{White_Space}`;
    case 'S':
      return String.raw`\P{White_Space}`;
    case 'b':
      return inClass ? null : `(?:(?<=${IS_WORD})(?!${IS_WORD})|(?<!${IS_WORD})(?=${IS_WORD}))`;
    case 'B':
      return inClass ? null : `(?:(?<=${IS_WORD})(?=${IS_WORD})|(?<!${IS_WORD})(?!${IS_WORD}))`;
    default:
      return null;
  }
}

/** `source` (a regular expression compiled with the "u" flag) with Unicode's Perl classes. */
export function withUnicodeClasses(source: string): string {
  let out = '';
  let inClass = false;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '\\' && i + 1 < source.length) {
      const escaped = source[i + 1];
      out += replacement(escaped, inClass) ?? c + escaped;
      i++;
      continue;
    }
    out += c;
    if (c === '[') inClass = true;
    else if (c === ']') inClass = false; // in this engine "[]" is an empty class, not a "]"
  }
  return out;
}
