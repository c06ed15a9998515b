// Where each conversation was scrolled to, so returning to it lands in the same place. At most 64
// are remembered; a view within 40 px of the bottom is remembered as at the bottom.

const LIMIT = 64;
const BOTTOM_SLACK = 40;
const memory = new Map<string, { top: number; atBottom: boolean }>();

export function rememberScroll(
  id: string,
  el: { scrollTop: number; scrollHeight: number; clientHeight: number },
): void {
  const atBottom = el.scrollHeight - el.scrollTop - el.clientHeight <= BOTTOM_SLACK;
  memory.delete(id);
  memory.set(id, { top: el.scrollTop, atBottom });
  while (memory.size > LIMIT) memory.delete(memory.keys().next().value as string);
}

export const recalledScroll = (id: string) => memory.get(id) ?? null;

/** New content keeps the view at the bottom when it was within 200 px of it. */
export const nearBottom = (el: { scrollTop: number; scrollHeight: number; clientHeight: number }) =>
  el.scrollHeight - el.scrollTop - el.clientHeight <= 200;
