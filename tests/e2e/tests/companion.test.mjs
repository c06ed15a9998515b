import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import {
  invoke,
  openWindow,
  shellProgram,
  startDriver,
  waitFor,
} from "../harness.mjs";

// The relay stand-in with a simulated phone behind it, from the companion's tests.
const phoneProgram =
  process.env.QOR_COMPANION_PHONE ??
  join(
    dirname(dirname(shellProgram)),
    "components",
    "qor-companion",
    "tests",
    "phone",
    "qor_companion_phone",
  );

// The phone program's lines, waited on by what they start with.
function startPhone() {
  const child = spawn(phoneProgram, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = new Set();
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) w();
  });
  let read = 0;
  return {
    send: (line) => child.stdin.write(`${line}\n`),
    stop: () => child.kill("SIGTERM"),
    // The next line from here on that `match` accepts; fails after `timeout`.
    next(match, what, timeout = 20000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          for (let i = read; i < lines.length; i++) {
            if (match(lines[i])) {
              read = i + 1;
              waiters.delete(check);
              clearTimeout(timer);
              resolve(lines[i]);
              return;
            }
          }
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(
            new Error(
              `the phone never saw ${what}; it saw:\n${lines.join("\n")}`,
            ),
          );
        }, timeout);
        waiters.add(check);
        check();
      });
    },
  };
}

// An opened frame: {epoch, ctr, message}.
function frameOf(line) {
  const [, epoch, ctr, ...rest] = line.split(" ");
  return {
    epoch: Number(epoch),
    ctr: Number(ctr),
    message: JSON.parse(rest.join(" ")),
  };
}
const isFrame = (test) => (line) =>
  line.startsWith("frame ") && test(frameOf(line).message);
const isHello = (line) =>
  line.startsWith("desk ") && line.includes('"t":"desk"');

let driver;
let phone;
before(async () => {
  driver = await startDriver();
  phone = startPhone();
});
after(() => {
  phone?.send("quit");
  phone?.stop();
  driver?.stop();
});

// companion:state as the page gets it, gathered in the page for the test to read.
async function watchStates(session) {
  await session.executeScript(
    `window.__states = [];
     window.__QOR__.listen('companion:state', (p) => window.__states.push(p));`,
  );
}
const states = (session) => session.executeScript("return window.__states");

test("a phone pairs and drives the page through the relay, sealed end to end", async () => {
  const relay = (
    await phone.next((l) => l.startsWith("relay "), "its relay address")
  ).slice(6);
  const { session } = await openWindow(driver, "companion");
  try {
    await watchStates(session);
    const current = await invoke(session, "settings_get");
    const settings =
      typeof current.value === "string"
        ? JSON.parse(current.value)
        : current.value;
    const saved = await invoke(session, "settings_set", {
      settings: { ...settings, companionRelay: relay },
    });
    assert.equal(saved.ok, true, JSON.stringify(saved.value));

    const enabled = await invoke(session, "companion_enable");
    assert.equal(enabled.ok, true, JSON.stringify(enabled.value));
    await phone.next(isHello, "the desk's hello");
    await waitFor(session, "the companion to connect", async () =>
      (await states(session)).some((s) => s.kind === "connected"),
    );

    // Pairing: the code the page shows is the one the phone computed.
    const offer = await invoke(session, "companion_pair_begin");
    assert.equal(offer.ok, true, JSON.stringify(offer.value));
    phone.send(`pair ${JSON.stringify(offer.value.offer ?? offer.value)}`);
    const sas = (
      await phone.next((l) => l.startsWith("sas "), "its code")
    ).slice(4);
    const device = (
      await phone.next((l) => l.startsWith("device "), "its id")
    ).slice(7);
    const pairing = await waitFor(
      session,
      "the pairing state with the code",
      async () => (await states(session)).find((s) => s.kind === "pairing"),
    );
    assert.deepEqual(pairing, { kind: "pairing", device, name: "Pixel", sas });
    assert.equal(
      (await invoke(session, "companion_pair_confirm", { accept: true })).ok,
      true,
    );
    const ok = frameOf(
      await phone.next(
        isFrame((m) => m.m === "pair.ok"),
        "pair.ok",
      ),
    );
    assert.equal(ok.message.p.device, device);

    // A sealed request answered by the page, with the host's window fields.
    const desk = await invoke(session, "desk_windows");
    phone.send("request 4 desk.hello {}");
    const hello = frameOf(
      await phone.next(
        isFrame((m) => m.id === 4),
        "the desk.hello answer",
      ),
    );
    assert.equal(hello.message.k, "res");
    assert.equal(hello.message.p.protocol, 1);
    assert.equal(hello.message.p.app, "Quorvane");
    assert.equal(hello.message.p.window, desk.value.me);
    assert.ok(
      Array.isArray(hello.message.p.windows) &&
        hello.message.p.windows.length === 1,
    );
    assert.ok(hello.message.p.features.includes("lookup"));

    // The same frame again is refused and never reaches the page.
    phone.send("replay");
    await waitFor(session, "the replay refused", async () =>
      (await states(session)).some(
        (s) => s.kind === "refused" && s.device === device,
      ),
    );

    // The relay drops the link: the desk dials again and seals under a higher epoch.
    phone.send("close");
    await phone.next(isHello, "the hello of the redial");
    phone.send("epoch");
    phone.send("request 5 agent.conversations {}");
    const again = frameOf(
      await phone.next(
        isFrame((m) => m.id === 5),
        "the answer after the redial",
      ),
    );
    assert.ok(
      again.epoch > hello.epoch,
      `epoch ${again.epoch} after ${hello.epoch}`,
    );
    assert.deepEqual(again.message.p, {
      active: null,
      conversations: [],
      loading: false,
    });

    // Revoked, the phone is no longer answered; turned off, the relay says so.
    assert.deepEqual(await invoke(session, "companion_revoke", { device }), {
      ok: true,
      value: true,
    });
    assert.deepEqual((await invoke(session, "companion_devices")).value, []);
    const refusedBefore = (await states(session)).filter(
      (s) => s.kind === "refused",
    ).length;
    phone.send("request 6 desk.hello {}");
    await waitFor(session, "the revoked phone refused", async () => {
      const refused = (await states(session)).filter(
        (s) => s.kind === "refused",
      );
      return refused.length > refusedBefore && refused.at(-1).device === device;
    });
    assert.equal((await invoke(session, "companion_disable")).ok, true);
    await waitFor(session, "the companion turned off", async () =>
      (await states(session)).some(
        (s) => s.kind === "disconnected" && s.reason === "turned off",
      ),
    );
  } finally {
    await session.quit().catch(() => {});
  }
});
