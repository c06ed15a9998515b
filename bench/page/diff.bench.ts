// The review card's line and word diff against the `diff` package's diffLines on the same texts:
// at the alignment cap (2,000 by 2,000 distinct lines, which must stay under 150 ms) and on a
// 20,000-line file with 50 scattered changes.

import { bench, describe } from "vitest";
import { diffLines } from "diff";
import { computeDiff } from "../../app/src/agent/review/diff";

const distinct = (tag: string, n: number) =>
  Array.from({ length: n }, (_, i) => `${tag} line ${i} of the file`).join("\n");

const capOld = distinct("old", 2000);
const capNew = distinct("new", 2000);

const big = Array.from({ length: 20_000 }, (_, i) => `  const value${i} = compute(${i});`);
const changed = [...big];
for (let k = 0; k < 50; k++) {
  const at = Math.floor(((k + 0.5) * big.length) / 50);
  changed[at] = `  const value${at} = recompute(${at}, options);`;
}
const bigOld = big.join("\n");
const bigNew = changed.join("\n");

describe("at the 4,000,000-cell cap (2,000 × 2,000 distinct lines)", () => {
  bench("review diff", () => {
    computeDiff(capOld, capNew);
  });
  bench("diff package diffLines", () => {
    diffLines(capOld, capNew);
  });
});

describe("a 20,000-line file with 50 changes", () => {
  bench("review diff", () => {
    computeDiff(bigOld, bigNew);
  });
  bench("diff package diffLines", () => {
    diffLines(bigOld, bigNew);
  });
});
