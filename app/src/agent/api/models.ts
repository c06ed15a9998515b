// Which API model a conversation's model names: a full id as given; an alias (or nothing, which
// means sonnet) as the newest listed model of that family.

export interface ListedModel {
  id: string;
  created_at?: string;
}

export const FALLBACK_MODEL = 'claude-sonnet-5';
const ALIASES = ['haiku', 'sonnet', 'opus', 'fable'];

const created = (m: ListedModel) => Date.parse(m.created_at ?? '') || 0;

export function pickAlias(alias: string, models: readonly ListedModel[]): string {
  const prefix = `claude-${alias}-`;
  const family = models
    .filter((m) => m.id.startsWith(prefix))
    .sort((a, b) => created(b) - created(a));
  return family[0]?.id ?? FALLBACK_MODEL;
}

export async function resolveApiModel(
  model: string,
  list: () => Promise<ListedModel[]>,
): Promise<string> {
  const given = model.trim();
  if (given && !ALIASES.includes(given)) return given;
  try {
    return pickAlias(given || 'sonnet', await list());
  } catch {
    return FALLBACK_MODEL;
  }
}
