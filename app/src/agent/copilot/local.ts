// "/local": what would have gone to Copilot, answered from this machine alone — the file picker and
// a content search for the question's terms. Nothing leaves the machine.

import { errorText } from '../../ipc/bridge';
import { context as contextCommands, search } from '../../ipc/commands';
import { conversationRoot, findConversation } from '../conversationStore';
import { applyUpdate } from '../sessionEvents';
import { ownWords, type RouteDecision } from '../tolvar/route';

export const LOCAL_NEEDS_FOLDER =
  '`/local` needs an open workspace: there is nothing here to look in.';

interface Pick {
  picked?: { rel: string; size: number; importance: number }[];
  withheld?: { rel: string; reason: string }[];
  terms?: string[];
}

type Hits = { term: string; hits: { path: string; line: number; text: string }[] }[];

export function localAnswer(pick: Pick, hits: Hits): string {
  const terms = pick.terms ?? [];
  const out = [
    '### Answered locally — nothing was sent anywhere',
    '',
    "No model was involved. This is the host's own retrieval: the file picker, the workspace map and a content search. It is what *would* have gone to Copilot, plus where your terms actually appear.",
    '',
    `**Terms:** ${terms.length ? terms.map((t) => `\`${t}\``).join(', ') : '_none after stopwords_'}`,
    '',
    '#### Files this question is about',
  ];
  const picked = (pick.picked ?? []).slice(0, 20);
  if (picked.length) {
    for (const f of picked) out.push(`- \`${f.rel}\` — score ${f.importance}, ${f.size} B`);
  } else out.push('_The picker chose nothing: no path matched any term._');
  out.push('', '#### Where those terms appear');
  for (const h of hits) {
    out.push(`- **\`${h.term}\`**`);
    for (const m of h.hits)
      out.push(`  - \`${m.path}:${m.line}\` — ${m.text.trim().slice(0, 140)}`);
  }
  const withheld = (pick.withheld ?? []).slice(0, 10);
  if (withheld.length) {
    out.push('', '#### Withheld');
    for (const w of withheld) out.push(`- \`${w.rel}\` — ${w.reason}`);
  }
  out.push('', '_Ask the same thing without `/local` to send it to Copilot._');
  return out.join('\n');
}

export async function runLocal(id: string, decision: RouteDecision): Promise<{ error?: string }> {
  const c = findConversation(id);
  const root = c?.mode === 'project' ? conversationRoot() : null;
  const sink = (u: Record<string, unknown>) => applyUpdate(id, u);
  if (!root) {
    sink({ type: 'agent_message_delta', text: LOCAL_NEEDS_FOLDER });
    return {};
  }
  const turnId = c?.turns[c.turns.length - 1]?.id ?? 't0';
  const step = async <T>(suffix: string, title: string, kind: string, body: () => Promise<T>) => {
    const sid = `${turnId}-${suffix}`;
    sink({ type: 'tool_call', id: sid, title, kind, status: 'running' });
    try {
      const v = await body();
      sink({ type: 'tool_call_update', id: sid, status: 'done' });
      return v;
    } catch (e) {
      sink({ type: 'tool_call_update', id: sid, status: 'error', error: errorText(e) });
      throw e;
    }
  };
  try {
    const pick = await step(
      'local-pick',
      'Pick the files this question is about',
      'search',
      async () => ((await contextCommands.select(root, ownWords(decision), 60)) ?? {}) as Pick,
    );
    const hits: Hits = await step(
      'local-search',
      'Search the workspace for the question’s terms',
      'search',
      async () => {
        const out: Hits = [];
        for (const term of (pick.terms ?? []).slice(0, 4)) {
          const found = await search.content(root, term, {
            caseSensitive: false,
            maxResults: 20,
            useRegex: false,
            wholeWord: false,
          });
          out.push({ term, hits: (found ?? []).slice(0, 8) });
        }
        return out;
      },
    );
    sink({ type: 'agent_message_delta', text: localAnswer(pick, hits) });
    return {};
  } catch (e) {
    return { error: errorText(e) };
  }
}
