// A streamed answer delta arriving in a drawn 300-turn conversation: the conversation view redraws
// with the last turn's text grown by one delta, every other turn record unchanged, so only the last
// turn renders again. Beside it, the same redraw with every turn record replaced, which is what
// the view would cost if each delta drew the whole conversation.

import { bench, describe } from "vitest";
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { installFakeBridge } from "../../app/src/test/fakeBridge";
import { makeConversation } from "../../app/src/agent/conversation";
import { useConversationStore } from "../../app/src/agent/conversationStore";
import { ConversationView } from "../../app/src/agent/panel/ConversationView";
import type { Conversation, Turn } from "../../app/src/agent/types";

const TURNS = 300;

installFakeBridge({});

function answer(i: number): string {
  return [
    `Turn ${i}: here is what I changed and why.`,
    "",
    "- the reader keeps its position",
    "- the writer flushes once",
    "",
    "```ts",
    `const value${i} = compute(${i});`,
    "```",
  ].join("\n");
}

function conversation(): Conversation {
  const base = makeConversation({
    agentId: "alpha",
    model: "",
    effort: "",
    reliance: 2,
    guardrails: {},
    autoApproveEdits: false,
    autoApproveCommands: false,
  });
  const turns: Turn[] = [];
  for (let i = 0; i < TURNS; i += 2) {
    turns.push({
      id: `t${i}`,
      role: "user",
      at: i,
      blocks: [{ kind: "text", text: `Please do step ${i}.` }],
    });
    turns.push({
      id: `t${i + 1}`,
      role: "agent",
      at: i + 1,
      blocks: [{ kind: "text", text: answer(i) }],
    });
  }
  return { ...base, status: "busy", title: "Long one", turns };
}

/** The conversation with `delta` appended to its last turn's answer; other turns kept or copied. */
function withDelta(c: Conversation, delta: string, copyAll: boolean): Conversation {
  const turns = c.turns.map((t) => (copyAll ? { ...t } : t));
  const last = turns[turns.length - 1];
  const block = last.blocks[0] as { kind: "text"; text: string };
  turns[turns.length - 1] = { ...last, blocks: [{ kind: "text", text: block.text + delta }] };
  return { ...c, turns };
}

function drawn() {
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  let c = conversation();
  useConversationStore.setState({ conversations: [c], activeId: c.id });
  flushSync(() => root.render(createElement(ConversationView, { c })));
  return {
    delta(copyAll: boolean) {
      c = withDelta(c, " more", copyAll);
      flushSync(() => root.render(createElement(ConversationView, { c })));
    },
  };
}

describe("a streamed delta into a drawn 300-turn conversation", () => {
  const memoised = drawn();
  const everything = drawn();
  bench("last turn redrawn (turn records kept)", () => memoised.delta(false));
  bench("every turn redrawn (turn records replaced)", () => everything.delta(true));
});
