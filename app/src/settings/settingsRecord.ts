// The page's copy of the settings record. The desktop program owns the record; the page only
// reads it, changes keys and writes the whole record back, so keys it does not know travel through.

export interface Guardrails {
  containWorkspace: boolean;
  refuseSecrets: boolean;
  askRemote: boolean;
  askContainer: boolean;
  askDatabase: boolean;
  askCredential: boolean;
  askDestructive: boolean;
}

export type ThemeSetting = 'dark' | 'light' | 'system' | string;

export interface Settings {
  showAgentBrief: boolean;
  agentStepDebug: boolean;
  fontSize: number;
  tabSize: number;
  insertSpaces: boolean;
  fontFamily: string;
  theme: ThemeSetting;
  shell: string | null;
  wordWrap: boolean;
  autoSave: boolean;
  closeEmptySplit: boolean;
  formatOnSave: boolean;
  renderWhitespace: boolean;
  devLog: boolean;
  agentOsprineKey: string;
  agentOsprineApiVersion: string;
  agentOsprineToken: string;
  agentOsprineCookie: string;
  agentOsprineOpenaiUrl: string;
  agentOsprineOpenaiModel: string;
  agentInferenceUrl: string;
  agentAnthropicKey: string;
  agentBackupEdits: boolean;
  agentModel: string;
  agentEffort: string;
  agentContextCap: number;
  claudeAutoUpdate: boolean;
  agentFirst: boolean;
  claudeReliance: number;
  copilotAutoSend: boolean;
  agentPrePrompt: string;
  agentPrePromptOn: boolean;
  agentSidebar: boolean;
  agentStageAuto: boolean;
  projectMemory: boolean;
  projectMemoryCommit: boolean;
  agentGuardrails: Guardrails;
  // Keys the page does not edit here (companion, hook) stay in the record untouched.
  [key: string]: unknown;
}

export const GUARDRAIL_KEYS: readonly (keyof Guardrails)[] = [
  'containWorkspace',
  'refuseSecrets',
  'askRemote',
  'askContainer',
  'askDatabase',
  'askCredential',
  'askDestructive',
];

/** All seven on, then each stored boolean taken over; anything else keeps the default. */
export function readGuardrails(value: unknown): Guardrails {
  const out = Object.fromEntries(GUARDRAIL_KEYS.map((k) => [k, true])) as unknown as Guardrails;
  if (value && typeof value === 'object') {
    for (const key of GUARDRAIL_KEYS) {
      const v = (value as Record<string, unknown>)[key];
      if (typeof v === 'boolean') out[key] = v;
    }
  }
  return out;
}

/** Used before the first read and when a read fails; never the base of a write. */
export const FALLBACK_SETTINGS: Readonly<Settings> = Object.freeze({
  showAgentBrief: true,
  agentStepDebug: false,
  fontSize: 14,
  tabSize: 4,
  insertSpaces: true,
  fontFamily: "'Cascadia Code', 'Cascadia Mono', 'Consolas', monospace",
  theme: 'system',
  shell: null,
  wordWrap: false,
  autoSave: false,
  closeEmptySplit: false,
  formatOnSave: true,
  renderWhitespace: false,
  devLog: true,
  agentOsprineKey: '',
  agentOsprineApiVersion: 'v1',
  agentOsprineToken: '',
  agentOsprineCookie: '',
  agentOsprineOpenaiUrl: '',
  agentOsprineOpenaiModel: '',
  agentInferenceUrl: '',
  agentAnthropicKey: '',
  agentBackupEdits: true,
  agentModel: '',
  agentEffort: '',
  agentContextCap: 150000,
  claudeAutoUpdate: true,
  agentFirst: true,
  claudeReliance: 2,
  copilotAutoSend: false,
  agentPrePrompt: '',
  agentPrePromptOn: true,
  agentSidebar: false,
  agentStageAuto: false,
  projectMemory: true,
  projectMemoryCommit: true,
  agentGuardrails: readGuardrails(undefined),
});
