// The find panel's count over a large document against a bare walk of the library's search cursor
// over the same text: the count may cost at most half as much again as the walk.

import { bench, describe } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { SearchCursor, SearchQuery } from "@codemirror/search";
import { countMatches } from "../../app/src/editor/findCount";

const MATCHES = 6000;
const SIZE = 10 * 1024 * 1024;

// About 10 MB of filler lines with the needle spread evenly through them.
function largeText(): string {
  const filler = "lorem ipsum dolor sit amet, consectetur adipiscing elit\n";
  const chunk = Math.floor(SIZE / MATCHES);
  const parts: string[] = [];
  for (let i = 0; i < MATCHES; i++) {
    parts.push(
      filler.repeat(Math.ceil(chunk / filler.length)).slice(0, chunk - 7),
      "needle\n",
    );
  }
  return parts.join("");
}

const state = EditorState.create({
  doc: largeText(),
  selection: EditorSelection.cursor(0),
});
const query = new SearchQuery({ search: "needle" });

describe("find count over 10 MB with 6,000 matches", () => {
  bench("bare SearchCursor walk", () => {
    const cursor = new SearchCursor(state.doc, "needle");
    let n = 0;
    while (!cursor.next().done) n += 1;
    if (n !== MATCHES) throw new Error(`walked ${n}`);
  });

  bench("find panel count (capped at 5,000)", () => {
    const count = countMatches(state, query);
    if (!count.capped) throw new Error("expected the cap");
  });
});
