// What the soak measures of the processes it runs, and the figures it draws from the samples. The
// /proc readers see zombies too (the e2e harness's tree skips them), since a zombie is a finding.

import { readdirSync, readFileSync } from "node:fs";

const MiB = 1024 * 1024;

// {pid, parent, start, state, name} of any process that still has an entry in /proc, or null.
export function readProcess(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null;
  }
  const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return {
    pid,
    parent: Number(fields[1]),
    start: fields[19],
    state: fields[0],
    name,
  };
}

function everyProcess() {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map((entry) => readProcess(Number(entry)))
    .filter((found) => found !== null);
}

// The process `pid` and every process below it, zombies included.
export function treeOf(pid, all = everyProcess()) {
  const root = all.find((found) => found.pid === pid);
  if (!root) return [];
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const found of all) if (found.parent === tree[i].pid) tree.push(found);
  }
  return tree;
}

export const keyOf = (process) => `${process.pid}@${process.start}`;

// Whether the process recorded as `process` still runs (a reused id is another process).
export function stillRuns(process) {
  const now = readProcess(process.pid);
  return (
    now !== null &&
    now.start === process.start &&
    now.state !== "Z" &&
    now.state !== "X"
  );
}

export function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8")
      .split("\0")
      .join(" ")
      .trim();
  } catch {
    return "";
  }
}

function readOr(path, fallback) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return fallback;
  }
}

// Proportional set size in bytes (shared pages split between their users), open descriptors and
// threads of one process; null for a process that ended meanwhile.
function measure(process) {
  const rollup = readOr(`/proc/${process.pid}/smaps_rollup`, null);
  const status = readOr(`/proc/${process.pid}/status`, null);
  if (rollup === null || status === null) return null;
  let fds = 0;
  try {
    fds = readdirSync(`/proc/${process.pid}/fd`).length;
  } catch {
    return null;
  }
  const pss = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
  const threads = Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
  return { pss, fds, threads };
}

// One sample of the trees under `roots` (the windows' programs): every process with its figures,
// and the zombies among them.
export function sampleTrees(roots, at = Date.now()) {
  const all = everyProcess();
  const processes = [];
  const zombies = [];
  const seen = new Set();
  for (const root of roots) {
    for (const process of treeOf(root, all)) {
      if (seen.has(process.pid)) continue;
      seen.add(process.pid);
      if (process.state === "Z") {
        zombies.push(process);
        continue;
      }
      const figures = measure(process);
      if (figures) processes.push({ ...process, ...figures, root });
    }
  }
  return { at, processes, zombies };
}

// The least-squares slope of `points` ({x, y}) in y per x; 0 below two points.
export function slope(points) {
  if (points.length < 2) return 0;
  const n = points.length;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.x - mx) * (p.y - my);
    den += (p.x - mx) ** 2;
  }
  return den === 0 ? 0 : num / den;
}

// The role a process plays, for the figures and the goals.
export function roleOf(process) {
  if (process.name === "qor_shell") return "window";
  if (process.name.startsWith("WebKitWebProces")) return "web";
  if (process.name.startsWith("WebKitNetworkPr")) return "network";
  return process.name;
}

// How much a count may grow from the first sample after the warm-up to the last and still be flat.
export const flatAllowance = (start) => Math.max(8, Math.ceil(start * 0.1));

// The goals per role: memory slope in MiB per hour.
export const slopeGoals = { window: 5, web: 20 };

// A count at one end of a run: the least of the few samples there, so a descriptor or thread that
// a command holds only while it runs does not read as growth.
const settledCount = (points, field) =>
  Math.min(...points.map((p) => p[field]));
const endSamples = 3;

// The per-process figures of `samples`, each process watched from `startOf(process)` (the end of
// the warm-up, or later for a window that took its load later): for each process seen in at least
// two of them, its role, memory slope (MiB per hour), descriptors and threads at its start and end,
// and how long it was watched.
export function processFigures(samples, startOf) {
  const byProcess = new Map();
  for (const sample of samples) {
    for (const process of sample.processes) {
      if (sample.at < startOf(process)) continue;
      const key = keyOf(process);
      if (!byProcess.has(key)) byProcess.set(key, { process, points: [] });
      byProcess.get(key).points.push({ at: sample.at, ...process });
    }
  }
  const figures = [];
  for (const { process, points } of byProcess.values()) {
    if (points.length < 2) continue;
    const first = points[0];
    const last = points.at(-1);
    const hours = points.map((p) => ({
      x: (p.at - first.at) / 3600000,
      y: p.pss / MiB,
    }));
    figures.push({
      pid: process.pid,
      role: roleOf(process),
      watchedMinutes: (last.at - first.at) / 60000,
      pssStartMiB: first.pss / MiB,
      pssEndMiB: last.pss / MiB,
      slopeMiBPerHour: slope(hours),
      fds: [
        settledCount(points.slice(0, endSamples), "fds"),
        settledCount(points.slice(-endSamples), "fds"),
      ],
      threads: [
        settledCount(points.slice(0, endSamples), "threads"),
        settledCount(points.slice(-endSamples), "threads"),
      ],
    });
  }
  return figures;
}

// What fails the run. A trend needs `minTrendMinutes` of watching to mean anything (over a minute
// or two, a few commands in flight outweigh any leak), so a short run judges only what it can:
// leftovers, zombies, answers and recoveries.
export function goalFailures(
  { figures, leftBehind, zombies, unanswered, faults },
  minTrendMinutes,
) {
  const failures = [];
  for (const f of figures) {
    if (f.role !== "window" && f.role !== "web") continue;
    if (f.watchedMinutes < minTrendMinutes) continue;
    const goal = slopeGoals[f.role];
    if (f.slopeMiBPerHour > goal)
      failures.push(
        `${f.role} ${f.pid} grew ${f.slopeMiBPerHour.toFixed(1)} MiB per hour (goal ${goal})`,
      );
    if (f.role !== "window") continue;
    for (const [what, [start, end]] of [
      ["descriptors", f.fds],
      ["threads", f.threads],
    ]) {
      if (end - start > flatAllowance(start))
        failures.push(
          `${f.role} ${f.pid} went from ${start} to ${end} ${what}`,
        );
    }
  }
  for (const left of leftBehind)
    failures.push(`left behind: ${left.pid} ${left.command} (${left.after})`);
  if (zombies > 0) failures.push(`${zombies} zombie processes were not reaped`);
  for (const call of unanswered) failures.push(`unanswered: ${call}`);
  for (const fault of faults)
    if (!fault.recovered)
      failures.push(`not recovered: ${fault.name}: ${fault.detail}`);
  return failures;
}
