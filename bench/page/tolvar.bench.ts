// Routing cost by text size (it must grow linearly: 1 KB, 20 KB and 200 KB texts), a Claude
// brief with a 120-line map and a missed-turns block from 1,000 carried turns, and one streamed
// API round trip through the lazily loaded client library beside a bare fetch of the same stream
// from the same loopback stand-in (what the library adds over reading the events ourselves).

import { afterAll, bench, describe } from "vitest";
import { sdkClient } from "../../app/src/agent/api/client";
import { startAnthropicStandIn } from "../../app/src/test/anthropicStandIn";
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

const api = await startAnthropicStandIn();
const request = {
  model: "claude-bench-1",
  max_tokens: 32000,
  system: "You are a coding agent.",
  messages: [{ role: "user", content: "Say ok." }],
};

describe("one API round trip on the loopback stand-in", () => {
  afterAll(() => api.close());

  bench("through the lazily loaded client library", async () => {
    api.requests.length = 0;
    const client = await sdkClient("sk-bench", api.url);
    await client.stream(request, () => undefined, () => undefined);
  });

  bench("bare fetch of the same stream", async () => {
    api.requests.length = 0;
    const res = await fetch(`${api.url}/v1/messages`, {
      method: "POST",
      headers: { "content-type": "application/json", "x-api-key": "sk-bench", "anthropic-version": "2023-06-01" },
      body: JSON.stringify({ ...request, stream: true }),
    });
    const text = await res.text();
    for (const line of text.split("\n")) if (line.startsWith("data: ")) JSON.parse(line.slice(6));
  });
});
