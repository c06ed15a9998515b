import { baseName } from '../stores/workspaceStore';

export const PRODUCT_NAME = 'Scrivlet';

/** The window title, derived from the open folder and the conversations' states. */
export function windowTitle(root: string | null, waiting: number, working: number): string {
  const base = root ? `${baseName(root)} — ${PRODUCT_NAME}` : PRODUCT_NAME;
  if (waiting > 0) return `${base} · agent needs you`;
  if (working > 0) return `${base} · agent working`;
  return base;
}
