// The soak: the real program, driven through its bridge for SOAK_MINUTES (default 30) with
// everything at once: an agent streaming long answers and calling host tools, two terminals
// flooding and resizing, file churn in a repository of 10,000 files with its status after each
// step, language-server edits and hovers, debug sessions, mirror refreshes, a phone behind a relay
// stand-in, a hook client coming and going and a second window joining the desk and leaving. At
// random moments it kills the agent, the language server, the debug adapter, the relay and the
// host window, and sees each recovered. Every 10 s it samples the windows' process trees. It ends
// with the figures and fails when a goal is missed.
//
//   SOAK_MINUTES  how long (default 30)     SOAK_SEED    the random moments' seed
//   SOAK_REPORT   where to write the figures as JSON as well
//   SOAK_ONLY     a comma-separated list of the steps and faults to run (all when unset), to find
//                 which of them makes a figure grow

import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  unlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import {
  openFolder,
  openWindow,
  shellProgram,
  startDriver,
  waitForExit,
} from "../e2e/harness.mjs";
import {
  commandLine,
  goalFailures,
  keyOf,
  processFigures,
  sampleTrees,
  stillRuns,
  treeOf,
} from "./figures.mjs";
import {
  begin,
  call,
  events,
  pause,
  settled,
  until,
  watchPage,
} from "./page.mjs";
import {
  frameOf,
  hookVisit,
  makeWorkspace,
  pythonText,
  registerAgents,
  startPhone,
} from "./workload.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const minutes = Number(process.env.SOAK_MINUTES ?? 30);
if (!(minutes > 0))
  throw new Error(
    `SOAK_MINUTES must be a positive number, not "${process.env.SOAK_MINUTES}"`,
  );
const runMs = minutes * 60000;
const warmUpMs = Math.min(5 * 60000, runMs / 3);
// A memory slope or a count over less than this is noise, not a trend.
const minTrendMinutes = 10;
const seed = Number(process.env.SOAK_SEED ?? Math.floor(Math.random() * 1e9));
const sampleEveryMs = 10000;
const slowMs = 100;

const fakeAgent = process.env.QOR_FAKE_AGENT;
const phoneProgram = process.env.QOR_COMPANION_PHONE;
if (!fakeAgent || !phoneProgram)
  throw new Error(
    "QOR_FAKE_AGENT and QOR_COMPANION_PHONE name the stand-ins (scripts/soak sets them)",
  );
const servers = resolve(
  here,
  "..",
  "..",
  "tools",
  "lsp-servers",
  "node_modules",
  ".bin",
);
process.env.PATH = `${servers}${delimiter}${process.env.PATH ?? "/usr/bin:/bin"}`;
process.env.SHELL = "/bin/sh";

// mulberry32: the same seed gives the same moments.
function randomFrom(state) {
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = randomFrom(seed);
const pick = (list) => list[Math.floor(random() * list.length)];

const started = Date.now();
const clock = (at = Date.now()) => {
  const s = Math.round((at - started) / 1000);
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
};
const say = (text) => process.stdout.write(`soak ${clock()} ${text}\n`);

// ---- what the run records ----
const samples = [];
const answerTimes = [];
const unanswered = [];
const faults = [];
const stepCounts = new Map();
const stepErrors = new Map();
const seen = new Map();
const leftBehind = [];
const zombieRuns = new Map();
let lingeringZombies = 0;
let lastStep = "start-up";

function stepError(step, text) {
  const entry = stepErrors.get(step) ?? { count: 0, last: "" };
  entry.count += 1;
  entry.last = text;
  stepErrors.set(step, entry);
  say(`${step}: ${text}`);
}

// A command of a step: an answer that never came is recorded; an error is the step's to judge.
async function command(win, cmd, args = {}, limitMs = 30000) {
  const answer = await call(win.session, cmd, args, limitMs);
  if (answer.unanswered)
    unanswered.push(
      `${cmd} in ${win.name} at ${clock()} (no answer in ${limitMs / 1000} s)`,
    );
  return answer;
}

async function must(win, cmd, args = {}, limitMs = 30000) {
  const answer = await command(win, cmd, args, limitMs);
  if (!answer.ok)
    throw new Error(
      `${cmd}: ${answer.unanswered ? "no answer" : answer.value}`,
    );
  return answer.value;
}

// ---- the fixtures ----
const base = mkdtempSync(join(tmpdir(), "qor-soak-"));
const workspace = join(base, "work");
const mirrorDest = join(base, "cloud", "Quorvane", "work");
say(
  `${minutes} min, seed ${seed}, warm-up ${warmUpMs / 60000} min, ${shellProgram}`,
);
makeWorkspace(workspace);
writeFileSync(
  join(workspace, "prog.py"),
  'x = 41\ny = x + 1\nprint("result", y)\n',
);

const drivers = [await startDriver()];
drivers.push(await startDriver(drivers[0].home));
const home = drivers[0].home;
registerAgents(home, fakeAgent);

let phone = startPhone(phoneProgram);
const relayLine = await phone.take((l) => l.startsWith("relay "), 20000);
if (!relayLine) throw new Error("the relay stand-in did not start");
const relay = relayLine.slice(6);
const relayPort = Number(new URL(relay).port);

// ---- windows ----
async function open(driver, name) {
  const opened = await openWindow(driver, name);
  const shell = treeOf(driver.pid).find((p) => p.name === "qor_shell");
  const win = { ...opened, driver, name, pid: shell?.pid };
  windowsSeen.add(win);
  return win;
}

let windowCount = 0;
const windowsSeen = new Set();
let main;
let guest = null;

const isHello = (line) =>
  line.startsWith("desk ") && line.includes('"t":"desk"');

// Pairs the phone with the host window `win`: the phone answers the offer and the page confirms.
async function pairPhone(win) {
  const offer = await must(win, "companion_pair_begin");
  phone.send(`pair ${JSON.stringify(offer.offer ?? offer)}`);
  if (!(await phone.take((l) => l.startsWith("device "), 20000)))
    throw new Error("the phone did not pair");
  const pairing = await until(
    async () =>
      (await events(win.session, "companion:state")).some(
        (s) => s.kind === "pairing",
      ),
    20000,
  );
  if (!pairing) throw new Error("the page never showed the pairing");
  await must(win, "companion_pair_confirm", { accept: true });
  if (
    !(await phone.take(
      (l) => l.startsWith("frame ") && frameOf(l).message.m === "pair.ok",
      20000,
    ))
  )
    throw new Error("the phone got no pair.ok");
}

// The main window opens the workspace and takes every long-lived load: terminals, the Python file,
// the mirror and the companion.
async function prepareMain(win) {
  await openFolder(win.session, workspace);
  await watchPage(win.session);
  // Commands for the workspace wait until it is open: without one, the language server's
  // notifications have nowhere to go.
  const opened = await until(
    async () => {
      const status = await call(win.session, "vcs_status", {}, 30000);
      return status.ok && status.value.some((e) => e.path === "untracked.txt");
    },
    120000,
    500,
  );
  if (!opened) throw new Error("the workspace never opened");
  win.ptys = [];
  for (let i = 0; i < 2; i++)
    win.ptys.push(
      await must(win, "pty_spawn", {
        cwd: workspace,
        shell: "/bin/sh",
        cols: 100,
        rows: 30,
      }),
    );
  win.lspVersion = 1;
  await must(win, "lsp_did_open", {
    path: join(workspace, "main.py"),
    content: pythonText(1),
    version: 1,
  });
  const enabled = await command(
    win,
    "mirror_enable",
    { root: workspace, dest: mirrorDest },
    120000,
  );
  if (!enabled.ok) stepError("mirror", `mirror_enable: ${enabled.value}`);
  const current = await must(win, "settings_get");
  const settings = typeof current === "string" ? JSON.parse(current) : current;
  await must(win, "settings_set", {
    settings: { ...settings, companionRelay: relay },
  });
  await must(win, "companion_enable");
  // A window that took the desk over has dialled the relay already (the fault saw its hello).
  if (!win.tookOver && !(await phone.take(isHello, 30000)))
    throw new Error("the relay never saw the desk's hello");
  // The phone pairs once; a window that took the desk over answers it as its own.
  if (!win.tookOver || !(await phoneAnswered(5000))) await pairPhone(win);
  win.readyAt = Date.now();
}

async function openGuest() {
  const driver = drivers.find((d) => d !== main.driver);
  const win = await open(driver, `window-${++windowCount}`);
  await watchPage(win.session);
  const joined = await until(async () => {
    const list = await call(win.session, "desk_windows", {}, 10000);
    return list.ok && list.value.windows.length === 2 ? list.value : false;
  }, 30000);
  if (!joined) throw new Error("the second window did not join the desk");
  win.label = joined.me;
  return win;
}

// Ends a window the soak let go of; first records what of it runs on after `grace`.
async function letGo(win, why, graceMs = 5000) {
  const tree = [...seen.values()].filter((p) => p.window === win.name);
  await pause(graceMs);
  for (const process of tree) {
    if (stillRuns(process)) {
      leftBehind.push({
        pid: process.pid,
        command: process.command,
        after: why,
      });
      say(`left behind after ${why}: ${process.pid} ${process.command}`);
    }
  }
  await win.session.quit().catch(() => {});
}

// ---- sampling ----
function record(sample) {
  for (const process of sample.processes) {
    const key = keyOf(process);
    if (seen.has(key)) continue;
    const owner = [main, guest].find((w) => w && w.pid === process.root);
    seen.set(key, {
      ...process,
      command: commandLine(process.pid).slice(0, 160),
      window: owner?.name,
    });
  }
  // A zombie still there a sample later was never reaped.
  const now = new Set(sample.zombies.map(keyOf));
  for (const key of now) {
    const runs = (zombieRuns.get(key) ?? 0) + 1;
    zombieRuns.set(key, runs);
    if (runs === 2) {
      lingeringZombies += 1;
      const zombie = sample.zombies.find((z) => keyOf(z) === key);
      say(
        `a zombie is not reaped: ${zombie.pid} ${zombie.name}, child of ${zombie.parent} ${commandLine(zombie.parent).slice(0, 80)}`,
      );
    }
  }
  for (const key of zombieRuns.keys())
    if (!now.has(key)) zombieRuns.delete(key);
}

let sampling = false;
async function sample() {
  if (sampling || !main) return;
  sampling = true;
  try {
    const roots = [main, guest].filter(Boolean).map((w) => w.pid);
    const taken = sampleTrees(roots);
    const cheap = await call(main.session, "build_info", {}, 20000);
    if (cheap.unanswered) unanswered.push(`build_info at ${clock()}`);
    if (cheap.ok) answerTimes.push({ at: taken.at, ms: cheap.ms });
    samples.push(taken);
    record(taken);
  } finally {
    sampling = false;
  }
}

// ---- the load ----
let agentRounds = 0;
async function agentRound(win) {
  const id = `soak-${++agentRounds}`;
  writeFileSync(join(workspace, "notes.txt"), "state: before\n");
  await must(win, "agent_start", {
    sessionId: id,
    agentId: "soak",
    autoApproveEdits: true,
    autoApproveCommands: true,
    resume: null,
    guardrails: null,
  });
  try {
    const answer = await must(
      win,
      "agent_prompt",
      {
        sessionId: id,
        prompt: [{ type: "text", text: "go on" }],
        context: null,
        options: {},
      },
      120000,
    );
    if (answer?.stopReason !== "end_turn")
      throw new Error(`the turn ended with ${JSON.stringify(answer)}`);
    if (!readFileSync(join(workspace, "notes.txt"), "utf8").includes("after"))
      throw new Error("the approved edit is not on disk");
  } finally {
    await command(win, "agent_stop", { sessionId: id });
  }
}

async function terminals(win) {
  const [flooded, other] = random() < 0.5 ? win.ptys : [...win.ptys].reverse();
  await must(win, "pty_write", {
    id: flooded,
    data: 'seq 1 100000; head -c 300000 /dev/zero | tr "\\0" "#" | fold -w 120\n',
  });
  for (const id of [flooded, other])
    await must(win, "pty_resize", {
      id,
      cols: 60 + Math.floor(random() * 140),
      rows: 15 + Math.floor(random() * 45),
    });
}

let churnRound = 0;
async function churn(win) {
  const dir = join(workspace, "churn");
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir);
  const n = ++churnRound;
  for (let i = 0; i < 40; i++)
    writeFileSync(join(dir, `c${n}-${i}.txt`), `churn ${n} ${i}\n`);
  for (let i = 0; i < 20; i++)
    renameSync(join(dir, `c${n}-${i}.txt`), join(dir, `r${n}-${i}.txt`));
  for (let i = 20; i < 30; i++) unlinkSync(join(dir, `c${n}-${i}.txt`));
  const status = await must(win, "vcs_status", {}, 60000);
  if (
    !Array.isArray(status) ||
    !status.some((entry) => JSON.stringify(entry).includes(`r${n}-`))
  )
    throw new Error("vcs_status does not list the renamed files");
}

async function languageServer(win) {
  win.lspVersion += 1;
  const path = join(workspace, "main.py");
  await must(win, "lsp_did_change", {
    path,
    content: pythonText(win.lspVersion),
    version: win.lspVersion,
  });
  await must(win, "lsp_hover", { path, line: 0, character: 5 }, 60000);
  // The edit's new type error comes back as the file's diagnostics.
  const mark = `v${win.lspVersion}`;
  const diagnosed = await until(
    async () =>
      (await events(win.session, "lsp:diagnostics")).some((d) =>
        JSON.stringify(d).includes(mark),
      ),
    // A server that has only just started analyses for a minute before its first answer.
    90000,
  );
  if (!diagnosed) throw new Error(`no diagnostics came for version ${mark}`);
}

async function mirrorRefresh(win) {
  await must(win, "mirror_refresh", { root: workspace }, 120000);
}

let phoneRequests = 100;
async function phoneAnswered(limitMs) {
  const id = ++phoneRequests;
  phone.send(`request ${id} desk.hello {}`);
  return (
    (await phone.take(
      (l) => l.startsWith("frame ") && frameOf(l).message.id === id,
      limitMs,
    )) !== null
  );
}

async function phoneRequest() {
  if (!(await phoneAnswered(20000)))
    unanswered.push(`the phone's request ${phoneRequests} at ${clock()}`);
}

async function answerConsent(win) {
  const asked = await events(win.session, "hook:consent");
  for (const question of asked) {
    if (win.consented?.has(question.n)) continue;
    (win.consented ??= new Set()).add(question.n);
    await command(win, "hook_consent", { n: question.n, allow: true });
  }
}

async function hookClient(win) {
  const failed = await hookVisit(home, () => answerConsent(win));
  if (failed) throw new Error(failed);
  const gone = await until(async () => {
    const status = await call(win.session, "hook_status", {}, 10000);
    return status.ok && status.value.clients.length === 0;
  }, 10000);
  if (!gone) throw new Error("the hook client that left is still listed");
}

let debugRounds = 0;
const debugConfig = {
  language: "python",
  program: join(workspace, "prog.py"),
  pythonPath: "/usr/bin/python3",
  cwd: workspace,
  binary: null,
  args: [],
  stopOnEntry: true,
};
const eventFor = async (win, name, sessionId, limitMs) =>
  until(
    async () =>
      (await events(win.session, name)).some((e) => e.sessionId === sessionId),
    limitMs,
  );

async function debugLaunch(win) {
  const sessionId = `dbg-${++debugRounds}`;
  await must(
    win,
    "dap_launch",
    { sessionId, config: debugConfig, root: workspace },
    60000,
  );
  if (!(await eventFor(win, "dap:stopped", sessionId, 60000)))
    throw new Error(`${sessionId} never stopped on entry`);
  return sessionId;
}

async function debugRound(win) {
  const sessionId = await debugLaunch(win);
  await must(win, "dap_terminate", { sessionId });
  if (!(await eventFor(win, "dap:terminated", sessionId, 30000)))
    throw new Error(`${sessionId} never ended`);
}

async function guestVisit() {
  if (guest) return;
  guest = await openGuest();
  await pause(2000);
  await command(guest, "window_force_close", {}, 5000);
  const code = await waitForExit(guest.exitFile, 20000);
  const leaving = guest;
  guest = null;
  await letGo(leaving, "a second window left", 2000);
  if (code !== 0) throw new Error(`the second window ended with ${code}`);
  const alone = await until(async () => {
    const list = await call(main.session, "desk_windows", {}, 10000);
    return list.ok && list.value.windows.length === 1;
  }, 20000);
  if (!alone) throw new Error("the desk still lists the window that left");
}

const steps = [
  ["agent", agentRound, 3],
  ["terminals", terminals, 3],
  ["churn", churn, 3],
  ["language server", languageServer, 3],
  ["mirror", mirrorRefresh, 1],
  ["phone", phoneRequest, 2],
  ["hook client", hookClient, 1],
  ["debug", debugRound, 1],
];
const only = process.env.SOAK_ONLY
  ? new Set(process.env.SOAK_ONLY.split(",").map((name) => name.trim()))
  : null;
const chosen = (name) => only === null || only.has(name);
const weighted = steps
  .filter(([name]) => chosen(name))
  .flatMap(([name, run, weight]) => Array(weight).fill([name, run]));
if (weighted.length === 0 && !chosen("second window"))
  throw new Error(`SOAK_ONLY names no step: "${process.env.SOAK_ONLY}"`);

async function runStep(name, run) {
  lastStep = name;
  stepCounts.set(name, (stepCounts.get(name) ?? 0) + 1);
  try {
    await run(main);
  } catch (error) {
    stepError(name, error.message);
  }
}

// ---- the faults ----
function processesOf(win, pattern) {
  return treeOf(win.pid).filter(
    (p) => p.pid !== win.pid && pattern.test(commandLine(p.pid)),
  );
}

function kill(processes) {
  for (const { pid } of processes) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // gone already
    }
  }
}

// Each answers {recovered, detail} and is timed from its kill.
const faultSteps = {
  async agent(win, killed) {
    const id = `hang-${++agentRounds}`;
    await must(win, "agent_start", {
      sessionId: id,
      agentId: "soak-hang",
      autoApproveEdits: true,
      autoApproveCommands: true,
      resume: null,
      guardrails: null,
    });
    const prompt = await begin(win.session, "agent_prompt", {
      sessionId: id,
      prompt: [{ type: "text", text: "wait" }],
      context: null,
      options: {},
    });
    const agents = await until(async () => {
      const found = processesOf(win, /qor_fake_agent.* hang/);
      return found.length ? found : false;
    }, 20000);
    if (!agents)
      return { recovered: false, detail: "the agent to kill never ran" };
    await pause(500);
    kill(agents);
    killed();
    const answer = await until(() => settled(win.session, prompt), 30000, 100);
    await command(win, "agent_stop", { sessionId: id });
    if (!answer) {
      unanswered.push(`agent_prompt of the killed agent at ${clock()}`);
      return {
        recovered: false,
        detail: "the prompt of the killed agent was never answered",
      };
    }
    return {
      recovered: true,
      detail: `the prompt answered: ${String(answer.value).slice(0, 80)}`,
      next: () => agentRound(win),
    };
  },
  async "language server"(win, killed) {
    const servers = processesOf(win, /pyright/);
    if (!servers.length)
      return { recovered: false, detail: "no language server ran" };
    kill(servers);
    killed();
    const path = join(workspace, "main.py");
    const back = await until(
      async () => {
        win.lspVersion += 1;
        await command(win, "lsp_did_open", {
          path,
          content: pythonText(win.lspVersion),
          version: win.lspVersion,
        });
        const hover = await command(
          win,
          "lsp_hover",
          { path, line: 0, character: 5 },
          20000,
        );
        return (
          hover.ok &&
          hover.value !== null &&
          processesOf(win, /pyright/).length > 0
        );
      },
      90000,
      1000,
    );
    return back
      ? { recovered: true, detail: "a new server answers hovers" }
      : { recovered: false, detail: "no hover answered after the kill" };
  },
  async "debug adapter"(win, killed) {
    const sessionId = await debugLaunch(win);
    const adapters = processesOf(win, /debugpy/);
    if (!adapters.length)
      return { recovered: false, detail: "no debug adapter ran" };
    kill(adapters);
    killed();
    if (!(await eventFor(win, "dap:terminated", sessionId, 30000)))
      return {
        recovered: false,
        detail: "the session of the killed adapter never ended",
      };
    return {
      recovered: true,
      detail: "the session ended",
      next: () => debugRound(win),
    };
  },
  async relay(win, killed) {
    phone.kill("SIGKILL");
    killed();
    await until(async () => phone.ended(), 5000, 50);
    phone = startPhone(phoneProgram, relayPort);
    if (!(await phone.take(isHello, 90000)))
      return {
        recovered: false,
        detail: "the desk never dialled the relay again",
      };
    return {
      recovered: true,
      detail: "the desk dialled the relay again",
      next: () => pairPhone(win).then(phoneRequest),
    };
  },
  async "host window"(win, killed) {
    if (!guest) guest = await openGuest();
    const heir = guest;
    phone.forget();
    kill([{ pid: win.pid }]);
    killed();
    const took = await until(
      async () => {
        const list = await call(heir.session, "desk_windows", {}, 10000);
        return (
          list.ok &&
          list.value.host === heir.label &&
          list.value.windows.length === 1
        );
      },
      60000,
      250,
    );
    const dead = main;
    main = heir;
    main.tookOver = true;
    guest = null;
    if (!took)
      return {
        recovered: false,
        detail: "the second window never took the desk over",
      };
    if (!(await phone.take(isHello, 60000)))
      return {
        recovered: false,
        detail: "the new host never dialled the relay",
      };
    return {
      recovered: true,
      detail: "the second window took the desk over and dialled the relay",
      next: async () => {
        await letGo(dead, "the host window was killed", 10000);
        await prepareMain(main);
      },
    };
  },
};

async function runFault(name) {
  lastStep = `fault: ${name}`;
  say(`fault: killing the ${name}`);
  let killedAt = null;
  const fault = {
    name,
    at: clock(),
    recovered: false,
    detail: "",
    recoveryMs: null,
  };
  faults.push(fault);
  try {
    const outcome = await faultSteps[name](main, () => {
      killedAt = Date.now();
    });
    fault.recoveryMs = killedAt === null ? null : Date.now() - killedAt;
    fault.recovered = outcome.recovered;
    fault.detail = outcome.detail;
    if (outcome.recovered && outcome.next) {
      // Afterwards the same work runs again as if nothing happened.
      try {
        await outcome.next();
      } catch (error) {
        fault.recovered = false;
        fault.detail = `${outcome.detail}, but afterwards: ${error.message}`;
      }
    }
  } catch (error) {
    fault.detail = error.message;
  }
  say(
    `fault: ${name}: ${fault.recovered ? "recovered" : "NOT recovered"} (${fault.detail})`,
  );
}

// Every fault once in each ten minutes after the warm-up (at least once), at random moments; the
// host window only once, so a window lives long enough for its memory to show a trend.
function faultSchedule() {
  const span = Math.max(runMs - warmUpMs - 45000, 30000);
  const rounds = Math.max(1, Math.floor(span / 600000));
  const schedule = [];
  for (let r = 0; r < rounds; r++)
    for (const name of Object.keys(faultSteps).filter(chosen))
      if (r === 0 || name !== "host window")
        schedule.push({
          name,
          at: started + warmUpMs + ((r + random()) * span) / rounds,
        });
  return schedule.sort((a, b) => a.at - b.at);
}

// ---- the run ----
let failures = [];
let report = null;
try {
  main = await open(drivers[0], `window-${++windowCount}`);
  await prepareMain(main);
  say("ready; the load runs");
  const sampler = setInterval(
    () => sample().catch((error) => say(`sample: ${error.message}`)),
    sampleEveryMs,
  );
  await sample();
  const schedule = faultSchedule();
  let nextGuest = started + 60000;
  while (Date.now() < started + runMs || schedule.length) {
    if (schedule.length && schedule[0].at <= Date.now())
      await runFault(schedule.shift().name);
    else if (
      (Date.now() >= nextGuest && chosen("second window")) ||
      weighted.length === 0
    ) {
      await runStep("second window", guestVisit);
      nextGuest = Date.now() + 180000;
    } else await runStep(...pick(weighted));
    await pause(100);
  }
  clearInterval(sampler);
  while (sampling) await pause(50);
  await sample();
  lastStep = "the end";

  // The end: every window closes as the user closes it; nothing it ran may outlive it.
  const zombiesAtEnd = samples.at(-1).zombies.length;
  for (const win of [guest, main].filter(Boolean)) {
    await command(win, "window_force_close", {}, 5000);
    const code = await waitForExit(win.exitFile, 30000);
    if (code !== 0) failures.push(`${win.name} ended with ${code} when closed`);
  }
  phone.send("quit");
  await pause(5000);
  for (const process of seen.values()) {
    if (stillRuns(process) && !leftBehind.some((l) => l.pid === process.pid)) {
      leftBehind.push({
        pid: process.pid,
        command: process.command,
        after: "the windows closed",
      });
    }
  }

  const readyAt = new Map(
    [...windowsSeen].map((w) => [w.pid, w.readyAt ?? Infinity]),
  );
  const figures = processFigures(samples, (p) =>
    Math.max(started + warmUpMs, readyAt.get(p.root) ?? Infinity),
  );
  failures.push(
    ...goalFailures(
      {
        figures,
        leftBehind,
        zombies: zombiesAtEnd + lingeringZombies,
        unanswered,
        faults,
      },
      minTrendMinutes,
    ),
  );
  for (const [name, error] of stepErrors)
    failures.push(
      `the ${name} step failed ${error.count} times, last: ${error.last}`,
    );
  const slow = answerTimes.filter((a) => a.ms > slowMs);
  const sorted = answerTimes.map((a) => a.ms).sort((a, b) => a - b);
  report = {
    minutes,
    seed,
    program: shellProgram,
    warmUpMinutes: warmUpMs / 60000,
    figures,
    // How many processes ran under the windows: after the warm-up, at the end and at most.
    processCounts: {
      afterWarmUp: (
        samples.find((s) => s.at >= started + warmUpMs) ?? samples[0]
      ).processes.length,
      atEnd: samples.at(-1).processes.length,
      most: Math.max(...samples.map((s) => s.processes.length)),
    },
    cheapCommand: {
      answers: sorted.length,
      medianMs: sorted[Math.floor(sorted.length / 2)] ?? null,
      maxMs: sorted.at(-1) ?? null,
      slowerThan100ms: slow.length,
    },
    unanswered,
    faults,
    leftBehind,
    zombies: { atEnd: zombiesAtEnd, lingering: lingeringZombies },
    steps: Object.fromEntries(
      [...stepCounts].map(([name, count]) => [
        name,
        { count, errors: stepErrors.get(name) ?? null },
      ]),
    ),
    failures,
  };
} catch (error) {
  failures = [
    `the soak could not go on after ${lastStep}: ${error.stack ?? error.message}`,
  ];
} finally {
  phone.kill("SIGKILL");
  for (const driver of drivers) driver.stop();
  // What escaped everything above is ended here, so a failed run leaves nothing behind either.
  for (const process of seen.values()) if (stillRuns(process)) kill([process]);
  rmSync(base, { recursive: true, force: true });
}

if (report) {
  const { printReport } = await import("./report.mjs");
  process.stdout.write(printReport(report, minTrendMinutes));
  if (process.env.SOAK_REPORT)
    writeFileSync(process.env.SOAK_REPORT, JSON.stringify(report, null, 2));
}
if (failures.length) {
  process.stdout.write(
    `soak: FAILED\n${failures.map((f) => `  ${f}`).join("\n")}\n`,
  );
  process.exit(1);
}
process.stdout.write("soak: every goal met\n");
process.exit(0);
