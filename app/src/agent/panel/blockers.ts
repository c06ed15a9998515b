// Whether the kickoff may start the chosen agent: what blocks it, what is only a quiet note, and
// whether a Copilot or Tolvar start has to wait for the Copilot pane's sign-in.

import type { AgentEntry } from '../types';

export type SignedIn = 'yes' | 'no' | 'unknown';
export type CopilotDecision = 'go' | 'wait' | 'block';

const LEAN = 3;
const CLAUDE_STOP = 4;
const atLeanOrClaude = (stop: number) => stop === LEAN || stop === CLAUDE_STOP;
const usesCopilot = (id: string) => id === 'copilot' || id === 'tolvar';

export function copilotDecision(o: {
  agentId: string;
  prompt: string;
  stop: number;
  signedIn: SignedIn;
  paneLoading: boolean;
}): CopilotDecision {
  if (!usesCopilot(o.agentId)) return 'go';
  if (o.agentId === 'tolvar' && /^\/(claude|osprine|local)(\s|$)/.test(o.prompt)) return 'go';
  if (o.signedIn === 'yes') return 'go';
  if (o.agentId === 'tolvar' && atLeanOrClaude(o.stop)) return 'go';
  if (o.signedIn === 'no') return 'block';
  if (o.signedIn === 'unknown' || o.paneLoading) return 'wait';
  return 'block';
}

export interface Blocker {
  reason: string;
  /** The settings field that fixes it, or "copilot" for the pane. */
  fix: string | null;
  signIn: boolean;
}

export const OSPRINE_KEY_FORM = 'a key that begins "osp_"';

export function blockerOf(
  entry: AgentEntry | undefined,
  keys: { anthropic: string; osprine: string },
  signedIn: SignedIn,
): Blocker | null {
  if (!entry) return null;
  if (!entry.available)
    return {
      reason: entry.description || `${entry.name} is not available on this machine.`,
      fix: entry.id === 'osprine' ? 'setting-osprine-key' : null,
      signIn: false,
    };
  if (entry.id === 'claude-api' && !keys.anthropic.trim())
    return {
      reason: 'Needs your own Anthropic API key — billed per token.',
      fix: 'setting-anthropic-key',
      signIn: false,
    };
  if (entry.id === 'osprine' && !keys.osprine.trim())
    return {
      reason: `Needs your Osprine API key (${OSPRINE_KEY_FORM}). It acts as your Osprine user.`,
      fix: 'setting-osprine-key',
      signIn: false,
    };
  if (usesCopilot(entry.id) && signedIn !== 'yes')
    return {
      reason:
        signedIn === 'no'
          ? 'Not signed in to Microsoft 365 Copilot. Open the Copilot pane and sign in — the pane keeps its own profile, so it is a one-time act.'
          : 'Copilot has not said it is signed in yet. Open the Copilot pane, let the page finish loading, and sign in if it asks.',
      fix: 'copilot',
      signIn: true,
    };
  return null;
}

export const QUIET_SIGN_IN =
  'Copilot is not signed in. At this stop it is only used for images, documents, the web and bulk; those turns will say so until you sign in.';
export const STILL_LOADING =
  'Copilot is still loading. You can start now: the first turn waits for it to finish.';

export interface StartView {
  /** A blocker shown with its fix; Start is disabled. */
  blocker: Blocker | null;
  /** A note shown instead, which does not block. */
  note: string | null;
}

/** What the kickoff shows for the chosen agent and whether that blocks Start. */
export function startView(o: {
  entry: AgentEntry | undefined;
  keys: { anthropic: string; osprine: string };
  signedIn: SignedIn;
  paneLoading: boolean;
  stop: number;
  prompt: string;
}): StartView {
  const b = blockerOf(o.entry, o.keys, o.signedIn);
  if (!b) return { blocker: null, note: null };
  if (!b.signIn) return { blocker: b, note: null };
  const id = o.entry!.id;
  if (id === 'tolvar' && atLeanOrClaude(o.stop)) return { blocker: null, note: QUIET_SIGN_IN };
  const d = copilotDecision({
    agentId: id,
    prompt: o.prompt,
    stop: o.stop,
    signedIn: o.signedIn,
    paneLoading: o.paneLoading,
  });
  if (d === 'go') return { blocker: null, note: null };
  if (d === 'wait') return { blocker: null, note: STILL_LOADING };
  return { blocker: b, note: null };
}

export const canStart = (v: StartView, entry: AgentEntry | undefined, prompt: string) =>
  !!entry && entry.available && !v.blocker && prompt.trim() !== '';
