// The soak's hold on one window: commands through its bridge with the answer timed in the page,
// calls left running in the page while the soak does something else, and the events the page
// saw. A call the page's own timer gives up on is unanswered; one lost with its window is not.

// The events the soak reads back, and how many of each the page keeps (the oldest go first).
const watched = [
  "agent:state",
  "agent:permission",
  "lsp:status",
  "lsp:diagnostics",
  "dap:initialized",
  "dap:stopped",
  "dap:terminated",
  "desk:windows",
  "companion:state",
  "companion:request",
  "hook:consent",
  "pty:exit",
];
const kept = 20;

// Installs the event log and the answers the soak gives on the user's behalf: every permission an
// agent asks is allowed once, every request of the phone gets the desk's window list.
export async function watchPage(session) {
  await session.manage().setTimeouts({ script: 120000 });
  await session.executeScript(
    `const [watched, kept] = arguments;
     const bridge = window.__QOR__;
     window.__soak = { events: {}, pending: {}, next: 0 };
     for (const name of watched) {
       window.__soak.events[name] = [];
       bridge.listen(name, (payload) => {
         const list = window.__soak.events[name];
         list.push(payload);
         if (list.length > kept) list.shift();
         if (name === 'agent:permission')
           bridge.invoke('agent_permission_respond', {
             sessionId: payload.sessionId, requestId: payload.requestId, outcome: 'allow_once' });
       });
     }`,
    watched,
    kept,
  );
}

// {ok, value, ms} of one command, timed in the page; {ok: false, unanswered: true} when no answer
// came within `limitMs`; {ok: false, lost: true} when the window could not be reached. The answer
// is polled for, so a slow command never holds the driver that the other calls go through.
export async function call(session, cmd, args = {}, limitMs = 30000) {
  let token;
  try {
    token = await begin(session, cmd, args);
  } catch (error) {
    return { ok: false, lost: true, value: String(error?.message ?? error) };
  }
  const deadline = Date.now() + limitMs;
  for (let wait = 5; ; wait = Math.min(wait * 2, 100)) {
    let answer;
    try {
      answer = await settled(session, token);
    } catch (error) {
      return { ok: false, lost: true, value: String(error?.message ?? error) };
    }
    if (answer) return answer;
    if (Date.now() >= deadline)
      return { ok: false, unanswered: true, ms: limitMs };
    await pause(wait);
  }
}

// Starts a command and leaves it running in the page; answers its token for `settled`.
export async function begin(session, cmd, args = {}) {
  return session.executeScript(
    `const [cmd, args] = arguments;
     const token = ++window.__soak.next;
     const t0 = performance.now();
     window.__soak.pending[token] = null;
     window.__QOR__.invoke(cmd, args).then(
       (value) => { window.__soak.pending[token] = { ok: true, value, ms: performance.now() - t0 }; },
       (value) => { window.__soak.pending[token] = { ok: false, value: String(value?.message ?? value), ms: performance.now() - t0 }; });
     return token;`,
    cmd,
    args,
  );
}

// The answer of a begun command once it came (and forgets it), or null while it has not.
export async function settled(session, token) {
  return session.executeScript(
    `const answer = window.__soak.pending[arguments[0]];
     if (answer) delete window.__soak.pending[arguments[0]];
     return answer;`,
    token,
  );
}

// The last events of `name` the page saw, oldest first.
export async function events(session, name) {
  try {
    return await session.executeScript(
      "return window.__soak.events[arguments[0]] ?? []",
      name,
    );
  } catch {
    return [];
  }
}

export const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `check` (async, truthy when done) every `everyMs` until `limitMs`; answers its last value.
export async function until(check, limitMs, everyMs = 250) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await check().catch(() => false);
    if (value || Date.now() >= deadline) return value;
    await pause(everyMs);
  }
}
