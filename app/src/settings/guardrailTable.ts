// What each guardrail is called and what turning it off means. The Guardrails settings section and
// each conversation's guardrail picker show the same rows.

import type { Guardrails } from './settingsRecord';

export interface GuardrailRow {
  key: keyof Guardrails;
  group: 'files' | 'commands';
  label: string;
  /** The few words a conversation's summary uses; files rows have none. */
  short: string;
  hint: string;
}

export const GUARDRAIL_ROWS: readonly GuardrailRow[] = [
  {
    key: 'containWorkspace',
    group: 'files',
    label: 'Keep the agent inside the workspace',
    short: '',
    hint: "Off, its file tools and a command's working directory accept absolute paths and .. to anywhere this account can reach. Every write is still a diff you review, unless auto-apply is on.",
  },
  {
    key: 'refuseSecrets',
    group: 'files',
    label: 'Refuse files that look like secrets',
    short: '',
    hint: '.env*, *.pem, *.key, id_rsa*, *secret*, *credential* are refused and left out of listings and search. Off, they read like any other file. Copilot uploads and the phone companion keep their own filter either way.',
  },
  {
    key: 'askRemote',
    group: 'commands',
    label: 'Commands that reach another machine',
    short: 'another machine',
    hint: 'ssh, scp, sftp, rsync to a host, remote PowerShell.',
  },
  {
    key: 'askContainer',
    group: 'commands',
    label: 'Commands that run inside a container',
    short: 'a container',
    hint: 'docker exec / run / cp, kubectl exec, podman.',
  },
  {
    key: 'askDatabase',
    group: 'commands',
    label: 'Commands that open a database',
    short: 'a database',
    hint: 'mysql, psql, mongosh, redis-cli, sqlcmd, sqlite3 and their dump tools.',
  },
  {
    key: 'askCredential',
    group: 'commands',
    label: 'Commands that touch a credential',
    short: 'a credential',
    hint: 'Anything naming a password, secret, token, API key, private key or .env.',
  },
  {
    key: 'askDestructive',
    group: 'commands',
    label: 'Commands that can destroy data',
    short: 'destroying data',
    hint: 'rm -rf, force push, reset --hard, clean -f, DROP / TRUNCATE / DELETE FROM, mkfs, dd.',
  },
];

/** The rows whose guardrail is off. */
export function guardrailsOff(g: Guardrails): GuardrailRow[] {
  return GUARDRAIL_ROWS.filter((r) => g[r.key] === false);
}

export function sameGuardrails(a: Guardrails, b: Guardrails): boolean {
  return GUARDRAIL_ROWS.every((r) => a[r.key] === b[r.key]);
}
