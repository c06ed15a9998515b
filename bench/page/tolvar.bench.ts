// Routing cost by text size (it must grow linearly: 1 KB, 20 KB and 200 KB texts), and a Claude
// brief with a 120-line map and a missed-turns block from 1,000 carried turns.

import { bench, describe } from "vitest";
import { classOf, isRecall, kindOf } from "../../app/src/agent/tolvar/classify";
import { buildBrief } from "../../app/src/agent/tolvar/brief";
import { buildBlock, emptyCarry, recordTurn, wrapBlock } from "../../app/src/agent/tolvar/carry";
import { newTracker } from "../../app/src/agent/tolvar/tracker";

const line = "please look at how the parser handles nested blocks in src/parse.ts and why it is slow\n";
const text = (bytes: number) => line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);

describe("classifying a turn", () => {
  for (const size of [1024, 20 * 1024, 200 * 1024]) {
    const t = text(size);
    bench(`${size / 1024} KB`, () => {
      kindOf(t);
      classOf(t);
      isRecall(t);
    });
  }
});

let carry = emptyCarry();
for (let i = 0; i < 1000; i++) carry = recordTurn(carry, i % 2 ? "copilot" : "osprine", `question ${i}`, `answer ${i} `.repeat(20));
const tree = Array.from({ length: 120 }, (_, i) => `src/module${i}/index.ts`);

describe("the Claude brief", () => {
  bench("120-line map and a block from 1,000 turns", () => {
    const block = wrapBlock(buildBlock(carry, "claude", "missed"));
    buildBrief(newTracker(), {
      question: "fix the parser",
      block,
      talk: false,
      recall: false,
      root: "/srv/ws",
      why: "a change",
      note: "A parser.",
      learnings: "",
      memory: "",
      emptyWorkspace: false,
      estate: "",
      files: [{ path: "src/parse.ts", score: 9 }],
      missing: [],
      tree,
    });
  });
});
