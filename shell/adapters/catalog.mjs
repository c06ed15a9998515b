// --catalog [--update]: the installed Claude Code's version (updated first on request) and the
// models it offers, printed as JSON lines for the desktop. Each step has its own limit, all well
// under the desktop's six minutes.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import {
  controlRequest,
  controlResponseOf,
  initializeRequest,
  listingArgs,
  modelEntry,
  startClaude,
} from './claude-wire.mjs';

export const LIMITS = { versionMs: 30000, updateMs: 240000, listMs: 60000 };

const print = (value) => process.stdout.write(JSON.stringify(value) + '\n');
const versionOf = (text) => /\d+(?:\.\d+)*/.exec(text)?.[0] ?? '';

/** Runs claude with `args`, handing each output line to onLine; resolves {code, error, timedOut}. */
function run(args, limitMs, onLine) {
  return new Promise((resolve) => {
    let settled = false;
    const done = (result) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(result);
    };
    const child = spawn('claude', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      done({ timedOut: true });
    }, limitMs);
    child.on('error', (error) => done({ error }));
    for (const stream of [child.stdout, child.stderr]) {
      createInterface({ input: stream }).on('line', (line) => onLine?.(line));
    }
    child.on('close', (code) => done({ code }));
  });
}

async function readVersion(limits) {
  let out = '';
  const result = await run(['--version'], limits.versionMs, (line) => (out += line + '\n'));
  if (result.error) return { missing: result.error.code === 'ENOENT', error: result.error };
  return { version: versionOf(out) };
}

async function update(from, limits) {
  print({ event: 'updating', from });
  let last = '';
  const result = await run(['update'], limits.updateMs, (line) => {
    if (!line.trim()) return;
    last = line.trim();
    print({ event: 'progress', line });
  });
  let reason = null;
  if (result.timedOut) reason = 'timed out';
  else if (result.error) reason = result.error.message;
  else if (result.code !== 0) reason = last || `claude update ended with exit code ${result.code}`;
  if (reason) {
    print({ event: 'update', status: 'failed', from, to: from, reason });
    return from;
  }
  const after = await readVersion(limits);
  const to = after.version || from;
  print({ event: 'version', version: to });
  print({
    event: 'update',
    status: to !== from ? 'updated' : 'current',
    from,
    to,
  });
  return to;
}

function listModels(limits) {
  return new Promise((resolve) => {
    const requestId = 'catalog-1';
    let claude = null;
    let settled = false;
    const done = (result) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      claude?.end();
      resolve(result);
    };
    const timer = setTimeout(
      () => done({ error: 'Claude Code did not list its models within a minute' }),
      limits.listMs,
    );
    claude = startClaude(listingArgs(), {
      onLine(line) {
        const answer = controlResponseOf(line);
        if (answer?.requestId !== requestId) return;
        if (answer.ok) done({ answer: answer.response });
        else done({ error: String(answer.error ?? 'Claude Code refused to initialize') });
      },
      onError: (error) => done({ error: `claude could not be started (${error.message})` }),
      onExit: () => done({ error: 'Claude Code ended before it listed its models' }),
    });
    claude.send(controlRequest(requestId, initializeRequest()));
  });
}

export async function catalog({ update: wantUpdate, limits = LIMITS }) {
  const first = await readVersion(limits);
  if (first.missing || first.error) {
    print({
      event: 'error',
      stage: 'catalog',
      message: first.missing
        ? 'Claude Code is not installed (claude was not found on PATH)'
        : `claude could not be started (${first.error.message})`,
    });
    return;
  }
  let version = first.version;
  print({ event: 'version', version });
  if (wantUpdate) version = await update(version, limits);
  const listed = await listModels(limits);
  if (listed.error) {
    print({ event: 'error', stage: 'catalog', message: listed.error });
    return;
  }
  const models = Array.isArray(listed.answer.models) ? listed.answer.models.map(modelEntry) : [];
  print({
    event: 'models',
    version,
    models,
    account: listed.answer.account ?? null,
  });
}
