// A long answer streamed fast, drawn by the real window: a scripted agent sends a Markdown answer
// (headings, prose, lists, code fences, tables) of 100 KB, 300 KB and 1 MB as 512-byte updates,
// 2,000 a second, each into a fresh window. The page counts its frames while the answer streams.
// Printed per size: the longest gap between two frames (no main-thread task can be longer than
// it is), the frames drawn and dropped while the answer streamed, and the time from the agent's
// last update to the frame that shows the whole answer. Goals: no gap over 50 ms and the whole
// answer within 100 ms of its last update, at every size alike.
//
//   QOR_SHELL=build/release/shell/qor_shell scripts/with-display node bench/window/streamed_answer.mjs

import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { kickoff, openFolder, openWindow, startDriver, waitFor } from '../../tests/e2e/harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fakeAgent =
  process.env.QOR_FAKE_AGENT ??
  ['release', 'dev']
    .map((b) => join(root, 'build', b, 'components', 'qor-agent', 'tests', 'fake_agent', 'qor_fake_agent'))
    .find(existsSync);
if (!fakeAgent) {
  console.log('streamed_answer: skipped, the scripted agent is not built (it comes with the dev preset)');
  process.exit(0);
}

const SIZES = [100_000, 300_000, 1_000_000];
const CHUNK = 512;
const RATE = 2000;
const FRAME_MS = 1000 / 60;

// Counts frames from now on, and notes when the answer's last words are drawn.
const RECORDER = `
  const s = (window.__streamBench = { frames: [], shownAt: null, shownWall: null });
  const tick = () => {
    s.frames.push(performance.now());
    if (s.shownAt === null) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // Only what a change brought is read: the text of the whole answer would cost the page itself.
  const ends = (node) => (node.textContent || '').includes('End of the answer.');
  new MutationObserver((records, observer) => {
    for (const r of records) {
      if (r.type === 'characterData' ? ends(r.target) : [...r.addedNodes].some(ends)) {
        observer.disconnect();
        requestAnimationFrame(() => { s.shownAt = performance.now(); s.shownWall = Date.now(); });
        return;
      }
    }
  }).observe(document.querySelector('.agent-panel') || document.body,
             { childList: true, subtree: true, characterData: true });`;

async function streamOnce(driver, bytes) {
  const times = join(driver.home, `times-${bytes}`);
  const folder = join(driver.home, 'config', 'com.scrivlet.desktop');
  mkdirSync(folder, { recursive: true });
  const args = [
    'quiet',
    'init',
    'expect=session/prompt',
    `markdown=${bytes}:${CHUNK}:${RATE}:${times}`,
    'reply={"stopReason":"end_turn"}',
    'drain',
  ];
  const entry = { id: 'stream', name: 'Streaming agent', command: fakeAgent, args, env: {}, description: 'scripted' };
  writeFileSync(join(folder, 'agents.json'), JSON.stringify({ agents: [entry] }));
  const work = mkdtempSync(join(tmpdir(), 'qor-bench-stream-'));
  const { session } = await openWindow(driver, `stream-${bytes}`);
  try {
    await openFolder(session, work);
    await kickoff(session, 'stream', 'Write it all out.');
    await session.executeScript(RECORDER);
    await waitFor(session, 'the whole answer on screen', () =>
      session.executeScript('return window.__streamBench.shownAt !== null'), 600000);
    const s = await session.executeScript(
      'const s = window.__streamBench; return { ...s, nowPerf: performance.now(), nowWall: Date.now() };',
    );
    const [first, last] = readFileSync(times, 'utf8').trim().split(' ').map(Number);
    // Wall-clock milliseconds of the agent as the page's own clock.
    const perf = (wall) => wall - (s.nowWall - s.nowPerf);
    const during = s.frames.filter((t) => t >= perf(first) && t <= s.shownAt);
    let longest = 0;
    let dropped = 0;
    for (let i = 1; i < during.length; i++) {
      const gap = during[i] - during[i - 1];
      longest = Math.max(longest, gap);
      dropped += Math.max(0, Math.round(gap / FRAME_MS) - 1);
    }
    return {
      bytes,
      updates: Math.ceil(bytes / CHUNK),
      streamMs: last - first,
      longestGapMs: longest,
      frames: during.length,
      dropped,
      lastToShownMs: s.shownWall - last,
    };
  } finally {
    await session.quit().catch(() => {});
  }
}

const driver = await startDriver();
const rows = [];
try {
  for (const bytes of SIZES) rows.push(await streamOnce(driver, bytes));
} finally {
  driver.stop();
}
console.log('answer   updates  stream ms  longest gap ms  frames  dropped  last update to shown ms');
for (const r of rows) {
  console.log(
    `${String(r.bytes / 1000).padStart(5)} KB ${String(r.updates).padStart(8)} ${r.streamMs.toFixed(0).padStart(10)}` +
      ` ${r.longestGapMs.toFixed(1).padStart(15)} ${String(r.frames).padStart(7)} ${String(r.dropped).padStart(8)}` +
      ` ${r.lastToShownMs.toFixed(0).padStart(24)}`,
  );
}
const worst = (key) => Math.max(...rows.map((r) => r[key]));
console.log(
  `streamed_answer: longest gap ${worst('longestGapMs').toFixed(1)} ms (goal 50), ` +
    `whole answer ${worst('lastToShownMs').toFixed(0)} ms after the last update (goal 100)`,
);
process.exit(0);
