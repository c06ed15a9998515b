// The fixtures the soak works on: a repository of 10,000 files, the scripted agents, the relay
// stand-in with its simulated phone, and a hook client. Everything runs on this machine.

import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";

function git(folder, ...args) {
  return execFileSync("git", args, {
    cwd: folder,
    encoding: "utf8",
    env: { ...process.env, HOME: folder, GIT_CONFIG_NOSYSTEM: "1" },
  });
}

// A committed repository of `count` small files in folders of 100, a Python file for the language
// server and a notes file for the agent's edits.
export function makeWorkspace(folder, count = 10000) {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < count; i++) {
    const dir = join(
      folder,
      "src",
      `d${String(Math.floor(i / 100)).padStart(3, "0")}`,
    );
    if (i % 100 === 0) mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `f${i}.txt`), `file ${i}\n`);
  }
  writeFileSync(join(folder, "main.py"), pythonText(0));
  writeFileSync(join(folder, "notes.txt"), "state: before\n");
  mkdirSync(join(folder, "churn"));
  git(folder, "init", "-q", "-b", "main", ".");
  git(folder, "config", "user.name", "Soak");
  git(folder, "config", "user.email", "soak@example.invalid");
  git(folder, "add", "-A");
  git(folder, "commit", "-q", "-m", "the soak workspace");
  // Left out of the commit: its status entry says the workspace is open.
  writeFileSync(join(folder, "untracked.txt"), "not committed\n");
}

// A Python file whose type error moves with each version, so every change has new diagnostics.
export function pythonText(version) {
  return `def total(values: list[int]) -> int:\n    return sum(values)\n\ncount: int = "v${version}"\nprint(total([1, 2, ${version}]))\n`;
}

const update = (u) =>
  `update=${JSON.stringify({ sessionId: "$SESSION", update: u })}`;

// The agents of the soak: "soak" streams a long answer, runs a command with a big output, reads a
// file and edits the notes; "soak-hang" takes a prompt and never answers it (the one the soak kills).
export function registerAgents(home, fakeAgent) {
  const folder = join(home, "config", "com.scrivlet.desktop");
  mkdirSync(folder, { recursive: true });
  const paragraph =
    "The soak agent keeps talking so the answer is long. ".repeat(40);
  const streaming = Array.from({ length: 60 }, (_, i) =>
    update({ type: "agent_message_delta", text: `${i}: ${paragraph}\n` }),
  );
  const soak = [
    "quiet",
    "init",
    "expect=session/prompt",
    ...streaming,
    `call=terminal/run:${JSON.stringify({ command: "seq 1 40000" })}`,
    `call=fs/read:${JSON.stringify({ path: "main.py" })}`,
    `call=fs/edit:${JSON.stringify({ path: "notes.txt", oldString: "before", newString: "after" })}`,
    'reply@0={"stopReason":"end_turn"}',
    "drain",
  ];
  const hang = ["quiet", "init", "expect=session/prompt", "hang"];
  const entry = (id, args) => ({
    id,
    name: id,
    command: fakeAgent,
    args,
    env: {},
    description: "soak",
  });
  writeFileSync(
    join(folder, "agents.json"),
    JSON.stringify({ agents: [entry("soak", soak), entry("soak-hang", hang)] }),
  );
}

// The relay stand-in with its phone (see the e2e companion test): lines waited on by their start.
export function startPhone(program, port = 0) {
  const child = spawn(program, port ? [`--port=${port}`] : [], {
    stdio: ["pipe", "pipe", "ignore"],
  });
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    if (lines.length > 500) lines.splice(0, 250);
  });
  child.stdin.on("error", () => {});
  let ended = false;
  child.on("exit", () => {
    ended = true;
  });
  return {
    pid: child.pid,
    send: (line) => {
      if (!ended) child.stdin.write(`${line}\n`);
    },
    kill: (signal = "SIGTERM") => child.kill(signal),
    ended: () => ended,
    // The first line not yet taken that `match` accepts, taken; null when none came in `limitMs`.
    async take(match, limitMs) {
      const deadline = Date.now() + limitMs;
      for (;;) {
        const at = lines.findIndex(match);
        if (at >= 0) return lines.splice(at, 1)[0];
        if (Date.now() >= deadline || ended) return null;
        await new Promise((done) => setTimeout(done, 50));
      }
    },
    forget: () => lines.splice(0),
  };
}

export const frameOf = (line) => {
  const [, epoch, ctr, ...rest] = line.split(" ");
  return {
    epoch: Number(epoch),
    ctr: Number(ctr),
    message: JSON.parse(rest.join(" ")),
  };
};

let ownHash;
async function exeHash() {
  ownHash ??= createHash("sha256")
    .update(readFileSync("/proc/self/exe"))
    .digest("hex");
  return ownHash;
}

// One visit of an outside tool over the hook socket: hello, the desk's answer to one request, and
// away. `consent` answers a consent question when the desk asks one. Answers what went wrong, or
// null.
export async function hookVisit(home, consent) {
  const file = JSON.parse(
    readFileSync(
      join(home, "config", "com.scrivlet.desktop", "hook.json"),
      "utf8",
    ),
  );
  const socket = connect(file.socket);
  let buffer = "";
  const frames = [];
  let ended = false;
  socket.setEncoding("utf8");
  socket.on("data", (text) => {
    buffer += text;
    let at;
    while ((at = buffer.indexOf("\n")) >= 0) {
      frames.push(JSON.parse(buffer.slice(0, at)));
      buffer = buffer.slice(at + 1);
    }
  });
  socket.on("close", () => {
    ended = true;
  });
  socket.on("error", () => {});
  const next = async (match, limitMs) => {
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline && !ended) {
      const at = frames.findIndex(match);
      if (at >= 0) return frames.splice(at, 1)[0];
      await consent();
      await new Promise((done) => setTimeout(done, 100));
    }
    return null;
  };
  try {
    socket.write(
      `${JSON.stringify({ t: "hello", secret: file.secret, app: { name: "soak-tool", exeHash: await exeHash() } })}\n`,
    );
    if (!(await next((f) => f.t === "hello", 20000)))
      return "the hook client got no welcome";
    socket.write(
      `${JSON.stringify({ t: "request", id: 1, method: "desk.hello" })}\n`,
    );
    if (!(await next((f) => f.t === "respond" && f.id === 1, 20000)))
      return "the hook client got no answer to desk.hello";
    return null;
  } finally {
    socket.destroy();
  }
}
