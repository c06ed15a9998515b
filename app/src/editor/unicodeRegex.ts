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
      return inClass ? null : `[^${WORD}]`; // inside a class, see bracketExpression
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

/**
 * The bracket expression that opens at `at` in `source`, as a pattern with Unicode's classes, and
 * the index of its closing "]". A class cannot hold "\W"'s complement, so one that names it
 * becomes an alternation ("[a\W]" is "a" or a non-word character) or, negated, a word character
 * that is none of the other members.
 */
function bracketExpression(source: string, at: number): [string, number] {
  let i = at + 1;
  const negated = source[i] === '^';
  if (negated) i++;
  let members = '';
  let nonWord = false;
  for (; i < source.length && source[i] !== ']'; i++) {
    const c = source[i];
    if (c === '\\' && i + 1 < source.length) {
      const escaped = source[i + 1];
      if (escaped === 'W') nonWord = true;
      else members += replacement(escaped, true) ?? c + escaped;
      i++;
    } else {
      members += c;
    }
  }
  if (i >= source.length) return [source.slice(at), i]; // unclosed: the engine reports it
  if (!nonWord) return [`[${negated ? '^' : ''}${members}]`, i];
  if (negated) return [members === '' ? IS_WORD : `(?![${members}])${IS_WORD}`, i];
  return [members === '' ? `[^${WORD}]` : `(?:[${members}]|[^${WORD}])`, i];
}

/** `source` (a regular expression compiled with the "u" flag) with Unicode's Perl classes. */
export function withUnicodeClasses(source: string): string {
  let out = '';
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '\\' && i + 1 < source.length) {
      const escaped = source[i + 1];
      out += replacement(escaped, false) ?? c + escaped;
      i++;
    } else if (c === '[') {
      const [expression, end] = bracketExpression(source, i);
      out += expression;
      i = end; // in this engine "[]" is an empty class, not a "]"
    } else {
      out += c;
    }
  }
  return out;
}
