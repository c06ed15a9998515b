// The soak's judgement: what its figures call growth and what fails a run.

import assert from "node:assert/strict";
import { test } from "node:test";
import { goalFailures, processFigures, slope } from "./figures.mjs";

const MiB = 1024 * 1024;
const minute = 60000;

// Samples of one process every minute for `minutes`, with its PSS, descriptors and threads as
// functions of the minute.
function samplesOf({
  name = "qor_shell",
  minutes,
  pss,
  fds = () => 40,
  threads = () => 30,
}) {
  return Array.from({ length: minutes + 1 }, (_, m) => ({
    at: m * minute,
    processes: [
      {
        pid: 7,
        start: "1",
        name,
        root: 7,
        pss: pss(m) * MiB,
        fds: fds(m),
        threads: threads(m),
      },
    ],
    zombies: [],
  }));
}

const judged = (samples) =>
  goalFailures(
    {
      figures: processFigures(samples, () => 0),
      leftBehind: [],
      zombies: 0,
      unanswered: [],
      faults: [],
    },
    10,
  );

test("the slope is the least-squares line, whatever the noise around it", () => {
  assert.equal(slope([]), 0);
  assert.equal(slope([{ x: 1, y: 5 }]), 0);
  assert.equal(
    slope([0, 1, 2, 3].map((x) => ({ x, y: 2 * x + (x % 2 ? 0.5 : -0.5) }))),
    2.2,
  );
});

test("a window fails on memory growth only once watched long enough, and on any lasting count growth", () => {
  const cases = [
    // 6 MiB an hour over 30 minutes: over the window's goal of 5.
    {
      what: "a slow leak",
      minutes: 30,
      pss: (m) => 500 + m / 10,
      fails: /grew 6\.0 MiB per hour/,
    },
    { what: "flat memory", minutes: 30, pss: () => 500, fails: null },
    // The same leak, or growing descriptors, seen for five minutes are not judged.
    {
      what: "a short watch",
      minutes: 5,
      pss: (m) => 500 + m,
      fds: (m) => 40 + 10 * m,
      fails: null,
    },
    // A descriptor held while a command runs shows in one sample, not as growth.
    {
      what: "a passing descriptor",
      minutes: 30,
      pss: () => 500,
      fds: (m) => (m === 30 ? 90 : 40),
      fails: null,
    },
    {
      what: "descriptors that stay",
      minutes: 30,
      pss: () => 500,
      fds: (m) => 40 + m,
      fails: /from 40 to 68 descriptors/,
    },
    {
      what: "threads that stay",
      minutes: 30,
      pss: () => 500,
      threads: (m) => 30 + m,
      fails: /from 30 to 58 threads/,
    },
    // The web process has a goal of its own (20); other processes are reported, not judged.
    {
      what: "a web process within its goal",
      name: "WebKitWebProcess",
      minutes: 30,
      pss: (m) => 100 + m / 4,
      fails: null,
    },
    {
      what: "a web process over its goal",
      name: "WebKitWebProcess",
      minutes: 30,
      pss: (m) => 100 + m / 2,
      fails: /web 7 grew 30\.0/,
    },
    {
      what: "a language server",
      name: "node",
      minutes: 30,
      pss: (m) => 100 + m,
      fails: null,
    },
  ];
  for (const c of cases) {
    const failures = judged(samplesOf(c));
    if (c.fails === null) assert.deepEqual(failures, [], c.what);
    else assert.match(failures.join("\n"), c.fails, c.what);
  }
});

test("leftovers, zombies, unanswered requests and unrecovered faults each fail the run", () => {
  const failures = goalFailures(
    {
      figures: [],
      leftBehind: [
        {
          pid: 9,
          command: "pyright-langserver --stdio",
          after: "the host window was killed",
        },
      ],
      zombies: 1,
      unanswered: ["vcs_status in window-1 at 04:10"],
      faults: [
        { name: "relay", recovered: true, detail: "dialled again" },
        {
          name: "agent",
          recovered: false,
          detail: "the prompt was never answered",
        },
      ],
    },
    10,
  );
  assert.deepEqual(failures, [
    "left behind: 9 pyright-langserver --stdio (the host window was killed)",
    "1 zombie processes were not reaped",
    "unanswered: vcs_status in window-1 at 04:10",
    "not recovered: agent: the prompt was never answered",
  ]);
});
