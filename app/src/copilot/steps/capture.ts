// Taking the files Copilot produced out of the pane after an answer: downloads land in the capture
// folder once it is armed; images and file links of the answer are captured one by one. Each
// conversation remembers what it has surfaced, so an old answer's files are not offered twice.

import { errorText } from '../../ipc/bridge';
import { copilot } from '../../ipc/commands';
import { logEvent } from '../../ipc/devlog';
import type { Drive } from './run';

const CONVERSATIONS_KEPT = 16;
const IMAGES_PER_ANSWER = 6;
const seen = new Map<string, Set<string>>();

function seenFor(conversation: string): Set<string> {
  let s = seen.get(conversation);
  if (s) {
    seen.delete(conversation);
  } else s = new Set();
  seen.set(conversation, s);
  while (seen.size > CONVERSATIONS_KEPT) seen.delete(seen.keys().next().value as string);
  return s;
}

type Obj = Record<string, unknown>;

export interface Captured {
  artifacts: Obj[];
  notices: string[];
}

function parseItems(raw: unknown): Obj[] {
  try {
    const v = (typeof raw === 'string' ? JSON.parse(raw) : raw) as { items?: unknown };
    return Array.isArray(v?.items) ? (v.items as Obj[]) : [];
  } catch {
    return [];
  }
}

export async function captureProduced(d: Drive, conversation: string): Promise<Captured> {
  const known = seenFor(conversation);
  const out: Captured = { artifacts: [], notices: [] };
  try {
    const armed = (await copilot.captureArm()) as {
      armed?: boolean;
      first?: boolean;
      note?: string;
    } | null;
    if (armed?.armed === false) {
      d.warn(`downloads are not captured: ${armed.note || 'the pane did not arm them'}`);
    } else {
      d.note(
        armed?.first
          ? "armed for the first time this session — anything downloaded before now went to the browser's own folder"
          : 'already armed',
      );
    }
  } catch (e) {
    d.warn(`downloads are not captured: ${errorText(e)}`);
  }
  for (const item of ((await copilot.downloads().catch(() => [])) ?? []) as Obj[]) {
    const id = `download:${String(item.id)}`;
    if (known.has(id)) continue;
    known.add(id);
    out.artifacts.push(item);
  }
  const items = parseItems(await copilot.answerImages().catch(() => ''));
  let images = 0;
  for (const item of items) {
    const src = String(item.src ?? '');
    if (!src || known.has(src)) continue;
    const image = item.kind !== 'file';
    if (image && images >= IMAGES_PER_ANSWER) continue;
    if (image) images += 1;
    known.add(src);
    const name = String(item.name ?? '') || 'a file Copilot produced';
    try {
      const got = (await copilot.captureImage(String(item.id))) as Obj;
      const state = String(got?.state ?? '');
      if (state === 'complete') out.artifacts.push(got);
      else if (!image) out.notices.push(couldNotTake(name, state.replace(/^failed: /, '')));
    } catch (e) {
      if (!image) out.notices.push(couldNotTake(name, errorText(e)));
    }
  }
  if (out.artifacts.length)
    logEvent(
      'copilot',
      'info',
      `relay: ${out.artifacts.length} produced file(s) surfaced in the transcript`,
    );
  return out;
}

const couldNotTake = (name: string, reason: string) =>
  `**${name}** could not be taken out of Copilot (${reason}). It is still in the Copilot pane: Show Copilot and use its download button there.`;
