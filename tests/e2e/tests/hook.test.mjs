import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import {
  createReadStream,
  existsSync,
  lstatSync,
  readFileSync,
  realpathSync,
  statSync,
} from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import {
  invoke,
  openWindow,
  startDriver,
  waitFor,
  waitForExit,
} from "../harness.mjs";

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

// What the desktop measures of this client: the program this process runs.
async function ownExeHash() {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream("/proc/self/exe"))
    hash.update(chunk);
  return hash.digest("hex");
}

// A hook client that reads one JSON frame per line.
function hookClient(path) {
  const socket = connect(path);
  const frames = [];
  const waiters = [];
  let buffer = "";
  let ended = false;
  const wake = () => waiters.splice(0).forEach((w) => w());
  socket.setEncoding("utf8");
  socket.on("data", (text) => {
    buffer += text;
    let at;
    while ((at = buffer.indexOf("\n")) >= 0) {
      frames.push(JSON.parse(buffer.slice(0, at)));
      buffer = buffer.slice(at + 1);
    }
    wake();
  });
  socket.on("close", () => {
    ended = true;
    wake();
  });
  socket.on("error", () => {});
  return {
    send: (frame) => socket.write(`${JSON.stringify(frame)}\n`),
    // The first frame (taken off the list) that `match` accepts; null once the stream has ended.
    async next(match = () => true, what = "a frame") {
      const deadline = Date.now() + 30000;
      for (;;) {
        const i = frames.findIndex(match);
        if (i >= 0) return frames.splice(i, 1)[0];
        if (ended) return null;
        if (Date.now() > deadline) throw new Error(`no ${what} came`);
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 500);
        });
      }
    },
    async closed() {
      while (!ended) await new Promise((r) => waiters.push(r));
      return true;
    },
    end: () => socket.destroy(),
  };
}

test("an outside tool asks through the dialog, is served, revoked, and the host cleans up", async () => {
  const host = await openWindow(driver, "hook-host");
  const hookJson = join(
    driver.home,
    "config",
    "com.scrivlet.desktop",
    "hook.json",
  );
  const uidHash = createHash("sha256")
    .update(String(process.getuid()))
    .digest("hex");
  const socketPath = join(
    driver.home,
    "runtime",
    "com.scrivlet.desktop",
    `qzk-hook-${uidHash.slice(0, 16)}`,
  );
  let client;
  try {
    await waitFor(host.session, "hook.json", () => existsSync(hookJson));
    const file = JSON.parse(readFileSync(hookJson, "utf8"));
    assert.deepEqual(Object.keys(file), [
      "protocol",
      "features",
      "socket",
      "secret",
      "pid",
      "started_at",
    ]);
    assert.equal(file.socket, socketPath);
    assert.equal(statSync(hookJson).mode & 0o777, 0o600);
    assert.ok(lstatSync(socketPath).isSocket());
    assert.equal(lstatSync(socketPath).mode & 0o777, 0o600);
    const status = await invoke(host.session, "hook_status");
    assert.deepEqual(status.value, {
      listening: true,
      address: socketPath,
      clients: [],
    });

    const exeHash = await ownExeHash();
    client = hookClient(socketPath);
    client.send({
      t: "hello",
      secret: file.secret,
      app: { name: "e2e-tool", exeHash },
    });

    // The question shows the measured program beside its name; Allow lets it in.
    const dialog = await waitFor(
      host.session,
      "the consent dialog",
      async () => {
        const found = await host.session.findElements(By.css(".hook-consent"));
        return found.length > 0 ? found[0] : false;
      },
    );
    const text = await dialog.getText();
    assert.match(text, /e2e-tool/);
    assert.ok(text.includes(realpathSync("/proc/self/exe")), text);
    // node runs this file: the program is allowed script by script, and its id covers both.
    const script = realpathSync(fileURLToPath(import.meta.url));
    assert.ok(text.includes(`It runs the script ${script}`), text);
    assert.match(text, /Program id [0-9a-f]{12}/);
    assert.ok(!text.includes(`Program id ${exeHash.slice(0, 12)}`), text);
    await dialog.findElement(By.xpath('.//button[text()="Allow"]')).click();

    const welcome = await client.next(() => true, "the welcome");
    assert.deepEqual(welcome, {
      client: "hook:1",
      features: ["lookup", "focus"],
      protocol: 1,
      t: "hello",
    });
    const apps = await invoke(host.session, "hook_apps");
    assert.deepEqual(
      apps.value.map((a) => [a.name, a.script]),
      [["e2e-tool", script]],
    );
    const identity = apps.value[0].exeHash;
    assert.notEqual(identity, exeHash);

    // desk.hello goes through the page and comes back with the host's window fields.
    client.send({ t: "request", id: 1, method: "desk.hello" });
    const hello = await client.next(
      (f) => f.t === "respond" && f.id === 1,
      "the desk.hello answer",
    );
    assert.equal(hello.result.protocol, 1);
    assert.deepEqual(hello.result.features.slice(-3), [
      "lookup",
      "focus",
      "windows",
    ]);
    assert.equal(typeof hello.result.window, "string");
    assert.ok(Array.isArray(hello.result.windows));

    client.send({ t: "request", id: 2, method: "desk.focus" });
    const focus = await client.next(
      (f) => f.t === "respond" && f.id === 2,
      "the desk.focus answer",
    );
    assert.deepEqual(focus.result, { ok: true, window: hello.result.window });

    // A change of the window list reaches the client as desk.windows.
    await invoke(host.session, "desk_update", {
      conversations: 3,
      working: 1,
      waiting: 0,
    });
    const windows = await client.next(
      (f) => f.t === "event" && f.method === "desk.windows",
      "the desk.windows event",
    );
    assert.ok(windows.payload !== null);

    const revoked = await invoke(host.session, "hook_revoke", {
      name: "e2e-tool",
      exeHash: identity,
    });
    assert.deepEqual(revoked, { ok: true, value: { closed: 1 } });
    assert.equal(await client.closed(), true);
    const after = await invoke(host.session, "hook_status");
    assert.deepEqual(after.value.clients, []);

    await invoke(host.session, "window_force_close").catch(() => {});
    assert.equal(await waitForExit(host.exitFile, 20000), 0);
    assert.equal(existsSync(hookJson), false);
    assert.equal(existsSync(socketPath), false);
  } finally {
    client?.end();
    await host.session.quit().catch(() => {});
  }
});
