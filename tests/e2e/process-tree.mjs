// Finds and ends the processes under a window: qor_shell, the WebKit processes it starts and the
// agents, language servers and terminals it runs. Each is found through its parent in /proc, and
// known by its id together with its start time, so a later process reusing an id is left alone.

import { readdirSync, readFileSync } from 'node:fs';

// {pid, parent, start, state} of a process that has not ended, or null.
function readProcess(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  // The name in parentheses may hold spaces and parentheses: the fields start after the last one.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const [state, parent] = fields;
  if (state === 'Z' || state === 'X') return null;
  return { pid, parent: Number(parent), start: fields[19], state };
}

function everyProcess() {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((name) => readProcess(Number(name)))
    .filter((found) => found !== null);
}

const sameProcess = (a, b) => a !== null && b !== null && a.pid === b.pid && a.start === b.start;

// The process `pid` (when it runs) and every process below it, as they are now.
export function processTree(pid) {
  const root = readProcess(pid);
  if (root === null) return [];
  const all = everyProcess();
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const found of all) if (found.parent === tree[i].pid) tree.push(found);
  }
  return tree;
}

const pause = new Int32Array(new SharedArrayBuffer(4));
const sleepMs = (ms) => Atomics.wait(pause, 0, 0, ms);

// Once every thread of a stopped process shows it stopped, a child it was starting exists and is
// listed under it.
function waitStopped(pid) {
  for (let tries = 0; tries < 200; tries++) {
    let threads;
    try {
      threads = readdirSync(`/proc/${pid}/task`);
    } catch {
      return;
    }
    const running = threads.some((tid) => {
      const thread = readProcess(`${pid}/task/${tid}`);
      return thread !== null && thread.state !== 'T' && thread.state !== 't';
    });
    if (!running) return;
    sleepMs(5);
  }
}

// Ends the recorded processes that still run and everything below them. They are stopped first,
// parents before children, so none can start a child that would escape to init while the rest are
// killed; then all are killed at once. Synchronous, so an after() hook that does not wait for it
// still ends them before the test file's process exits.
export function endProcesses(recorded) {
  const stopped = new Set();
  let next = recorded.filter((process) => sameProcess(readProcess(process.pid), process));
  while (next.length > 0) {
    for (const { pid } of next) {
      try {
        process.kill(pid, 'SIGSTOP');
        stopped.add(pid);
      } catch {
        // already gone
      }
    }
    for (const { pid } of next) waitStopped(pid);
    next = everyProcess().filter((found) => stopped.has(found.parent) && !stopped.has(found.pid));
  }
  for (const pid of stopped) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}
