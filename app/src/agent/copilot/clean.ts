// Making Copilot's answer readable here: links to its own chat files and blob addresses, fences
// left open, back-quoted spans the page broke across lines, and paths into the OneDrive copy,
// which the user knows by their project paths.

const SHAREPOINT_LINK = /\[([^\]\n]*)\]\((https?:\/\/[^)\s]*sharepoint\.com[^)\s]*)\)/gi;
const BLOB_LINK = /\[([^\]\n]*)\]\((blob:[^)\s]+)\)/gi;
const FENCE = /^\s{0,3}(```|~~~)/;

function fileNameOf(text: string, url: string): string {
  if (/\.[A-Za-z0-9]{1,8}$/.test(text.trim())) return text.trim();
  const path = url.split(/[?#]/)[0];
  const last = path.slice(path.lastIndexOf('/') + 1);
  try {
    return decodeURIComponent(last) || text.trim();
  } catch {
    return last || text.trim();
  }
}

/** Joins back-quoted spans broken across lines, outside fences. */
function joinBrokenSpans(lines: string[]): string[] {
  const out: string[] = [];
  let inFence = false;
  for (const line of lines) {
    const prev = out.length ? out[out.length - 1] : null;
    const prevOpen = prev !== null && !inFence && (prev.split('`').length - 1) % 2 === 1;
    if (FENCE.test(line)) {
      inFence = !inFence;
      out.push(line);
    } else if (prevOpen && line.includes('`')) {
      out[out.length - 1] = prev + line.trimStart();
    } else out.push(line);
  }
  return out;
}

export function cleanAnswer(answer: string): string {
  let text = answer
    .replace(SHAREPOINT_LINK, (_m, label: string, url: string) => `\`${fileNameOf(label, url)}\``)
    .replace(BLOB_LINK, (_m, label: string) => `**${label}** (saved with this answer, below)`);
  const lines = joinBrokenSpans(text.split('\n'));
  const fences = lines.filter((l) => FENCE.test(l)).length;
  text = lines.join('\n');
  if (fences % 2 === 1) text = `${text.replace(/\n*$/, '')}\n\`\`\``;
  return text;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * Removes the way into the mirror folder from paths in an answer: a drive path, a relative path or
 * an address running into "Quorvane", a separator, the slug and a separator becomes the project path.
 */
export function rewriteMirrorPaths(answer: string, slug: string): string {
  if (!slug) return answer;
  const sep = '(?:/|\\\\|%2F)';
  const re = new RegExp(
    `(^|[\\s"'\`(\\[{<:])[^\\s"'\`()\\[\\]{}<>]*?Quorvane${sep}${escape(slug)}${sep}`,
    'gim',
  );
  return answer.replace(re, (_m, lead: string) => lead);
}
