// What a prompt carries beside the user's draft: the pre-prompt of the settings and the folder,
// and the Claude memories it is about. Memories are read at most once a minute per folder.

import { agent } from '../ipc/commands';
import { useSettingsStore } from '../settings/settingsStore';
import { conversationRoot } from './conversationStore';
import { chooseMemories, memoryBlock, type MemorySet } from './memory';
import { joinPrePrompt, readPrePromptFile } from './prePrompt';
import { useSessionCacheStore } from './sessionCache';
import type { Conversation } from './types';

const MEMORY_REFRESH_MS = 60_000;

const settings = () => useSettingsStore.getState().settings;

/** The context budget and memory options every Claude prompt carries. */
export function claudeBudgetOptions(project: boolean): {
  contextCap: number;
  projectMemory: boolean;
} {
  const s = settings();
  const cap = s.agentContextCap;
  return {
    contextCap: typeof cap === 'number' && Number.isFinite(cap) && cap >= 0 ? cap : 150000,
    projectMemory: project && s.projectMemory !== false,
  };
}

/** The pre-prompt sent before the first message of a project conversation; '' for none. */
export async function buildPrePrompt(c: Conversation): Promise<string> {
  const s = settings();
  if (c.mode === 'talk' || s.agentPrePromptOn === false) return '';
  const r = conversationRoot();
  const file = r ? await readPrePromptFile(r) : '';
  return joinPrePrompt(typeof s.agentPrePrompt === 'string' ? s.agentPrePrompt : '', file);
}

async function readMemorySet(r: string, project: boolean): Promise<MemorySet | null> {
  const key = `${project ? 'p' : 'c'}\n${r}`;
  const hit = useSessionCacheStore.getState().memories[key];
  if (hit && Date.now() - hit.at < MEMORY_REFRESH_MS) return hit.set;
  let set: MemorySet | null = null;
  try {
    const answer = (await agent.claudeMemory(r, project)) as Partial<MemorySet> | null;
    if (answer && Array.isArray(answer.files)) {
      set = {
        dir: typeof answer.dir === 'string' ? answer.dir : '',
        index: typeof answer.index === 'string' ? answer.index : '',
        files: answer.files.filter(
          (f) => f && typeof f.file === 'string' && typeof f.text === 'string',
        ),
      };
    }
  } catch {
    // Memories are a help, never a reason to stop a prompt.
  }
  const entry = { at: Date.now(), set };
  useSessionCacheStore.setState((s) => ({ memories: { ...s.memories, [key]: entry } }));
  return set;
}

/** The memories the prompt is about that this conversation has not been sent yet, as one block. */
export async function memoryBlockFor(c: Conversation, prompt: string): Promise<string> {
  const r = conversationRoot();
  if (!r) return '';
  const set = await readMemorySet(r, settings().projectMemory !== false);
  if (!set) return '';
  const sent = new Set(useSessionCacheStore.getState().sentMemories[c.id] ?? []);
  const chosen = chooseMemories(set, prompt, sent);
  for (const m of chosen) sent.add(m.file);
  useSessionCacheStore.setState((s) => ({
    sentMemories: { ...s.sentMemories, [c.id]: [...sent] },
  }));
  return memoryBlock(set, chosen);
}
