// The desktop's protocol lines, read and written. Its request ids are unsigned 64-bit numbers (its
// cancel and shutdown requests use the two largest), which a JavaScript number cannot hold: an id
// that would come out changed is kept as the text the line carried and answered with that text.

/** An id kept as the digits the desktop sent. */
export class RawId {
  constructor(text) {
    this.text = text;
  }
}

const NUMBER = /-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y;

function stringEnd(line, at) {
  for (let i = at + 1; i < line.length; i++) {
    if (line[i] === '\\') i++;
    else if (line[i] === '"') return i + 1;
  }
  return line.length;
}

function skipSpace(line, at) {
  while (at < line.length && ' \t\r\n'.includes(line[at])) at++;
  return at;
}

/** The text of the number under the top-level "id" key of an object line, or null. */
export function idText(line) {
  let depth = 0;
  for (let i = 0; i < line.length; ) {
    const c = line[i];
    if (c === '"') {
      const end = stringEnd(line, i);
      const colon = skipSpace(line, end);
      if (depth === 1 && line[colon] === ':' && line.slice(i, end) === '"id"') {
        NUMBER.lastIndex = skipSpace(line, colon + 1);
        return NUMBER.exec(line)?.[0] ?? null;
      }
      i = end;
      continue;
    }
    if (c === '{' || c === '[') depth++;
    else if (c === '}' || c === ']') depth--;
    i++;
  }
  return null;
}

/** One line as a message object, its id a RawId where a number would change it; else null. */
export function decode(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return null;
  }
  if (!message || typeof message !== 'object' || Array.isArray(message)) return null;
  if (typeof message.id === 'number') {
    const text = idText(line);
    if (text !== null && text !== String(message.id)) message.id = new RawId(text);
  }
  return message;
}

/** A message as one line (without its line feed), "jsonrpc" first, then the id. */
export function encode(message) {
  const { id, ...rest } = message;
  if (!(id instanceof RawId)) return JSON.stringify({ jsonrpc: '2.0', ...message });
  const body = JSON.stringify(rest).slice(1, -1);
  return `{"jsonrpc":"2.0","id":${id.text}${body ? ',' + body : ''}}`;
}
