/*
 * Checks how unified diffs in an answer are turned into the same blocks of anchor, remove and
 * insert lines that the marker format yields. Each test passes raw answer text to
 * parse_patch_blocks and inspects the paths, hunks or faults that come back. The line numbers in
 * `@@` headers do not reach the blocks checked here; context lines serve as anchors instead. The
 * last test covers the reading of a path from a single header line.
 */
#include "qor/patch/unified_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/patch/patch_block.h"

namespace qor::patch {
namespace {

using Lines = std::vector<std::string>;

TEST(UnifiedDiff, MultipleFilesInAFence) {
  std::string answer =
      "Apply this:\n```diff\ndiff --git a/src/x.ts b/src/x.ts\nindex 1..2 100644\n"
      "--- a/src/x.ts\t2024-01-01 10:00\n+++ b/src/x.ts\t2024-01-01 10:01\n"
      "@@ -1,7 +1,7 @@\n one\n-two\n+TWO\n three\n four\n-five\n+FIVE\n+SIX\n six\n"
      "\\ No newline at end of file\n"
      "--- \"a/docs/read me.md\"\n+++ \"b/docs/read me.md\"\n@@ -3 +3 @@\n title\n+more\n```\n";
  std::vector<PatchBlock> blocks = parse_patch_blocks(answer);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].path, "src/x.ts");
  EXPECT_FALSE(blocks[0].fault);
  EXPECT_FALSE(blocks[0].replace);
  ASSERT_EQ(blocks[0].hunks.size(), 2u);
  EXPECT_EQ(blocks[0].hunks[0].anchor, Lines{"one"});
  EXPECT_EQ(blocks[0].hunks[0].remove, Lines{"two"});
  EXPECT_EQ(blocks[0].hunks[0].insert, Lines{"TWO"});
  EXPECT_EQ(blocks[0].hunks[1].anchor, (Lines{"three", "four"}));
  EXPECT_EQ(blocks[0].hunks[1].remove, Lines{"five"});
  EXPECT_EQ(blocks[0].hunks[1].insert, (Lines{"FIVE", "SIX"}));
  EXPECT_EQ(blocks[1].path, "docs/read me.md");
  ASSERT_EQ(blocks[1].hunks.size(), 1u);
  EXPECT_EQ(blocks[1].hunks[0].insert, Lines{"more"});
}

TEST(UnifiedDiff, CreateDeleteAndLostContextBlanks) {
  // With `/dev/null` on one side the path comes from the other, so a deletion keeps its name and
  // has only remove lines. In the third diff the context lines have lost their leading blank: `def
  // f():` and the empty line must still be read as anchor.
  std::vector<PatchBlock> blocks = parse_patch_blocks(
      "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n"
      "--- a/gone.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n"
      "--- a/c.py\n+++ b/c.py\n@@ @@\ndef f():\n\n-    pass\n+    return 1\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].path, "new.txt");
  ASSERT_EQ(blocks[0].hunks.size(), 1u);
  EXPECT_TRUE(blocks[0].hunks[0].anchor.empty());
  EXPECT_EQ(blocks[0].hunks[0].insert, (Lines{"a", "b"}));
  EXPECT_EQ(blocks[1].path, "gone.txt");
  EXPECT_EQ(blocks[1].hunks[0].remove, (Lines{"a", "b"}));
  EXPECT_TRUE(blocks[1].hunks[0].insert.empty());
  EXPECT_EQ(blocks[2].hunks[0].anchor, (Lines{"def f():", ""}));
}

// A body line that begins with the diff's blank is context whatever it holds, a fence of the
// diffed file included; only a fence line without it belongs to the answer and is passed over.
TEST(UnifiedDiff, FenceLinesInsideHunks) {
  // The bare fence between `+~~~js` and `+b` must not end the hunk either: both insert lines stay
  // together in one hunk.
  std::vector<PatchBlock> blocks =
      parse_patch_blocks("--- a/x.md\n+++ b/x.md\n@@ @@\n a\n ```\n-```js\n+~~~js\n```\n+b\n");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].hunks.size(), 1u);
  EXPECT_EQ(blocks[0].hunks[0].anchor, (Lines{"a", "```"}));
  EXPECT_EQ(blocks[0].hunks[0].remove, Lines{"```js"});
  EXPECT_EQ(blocks[0].hunks[0].insert, (Lines{"~~~js", "b"}));
}

TEST(UnifiedDiff, Faults) {
  struct Case {
    const char* what;
    std::string answer;
    PatchFaultKind kind;
    std::string message;
  };
  // Changed lines before any `@@` are not collected, and context without a change makes no hunk,
  // so both give the same message. An insert line that stands in for omitted code is refused,
  // since placing it would write the summary into the file.
  for (const Case& c : std::vector<Case>{
           {"no usable path", "--- /dev/null\n+++ /dev/null\n@@ @@\n+a\n",
            PatchFaultKind::malformed,
            "a unified diff arrived whose `+++` header names no usable path"},
           {"no hunk header", "--- a/x.ts\n+++ b/x.ts\n-a\n+b\n", PatchFaultKind::malformed,
            "a unified diff for x.ts carried no usable hunks"},
           {"context only", "--- a/x.ts\n+++ b/x.ts\n@@ @@\n a\n b\n", PatchFaultKind::malformed,
            "a unified diff for x.ts carried no usable hunks"},
           {"elided insert", "--- a/x.ts\n+++ b/x.ts\n@@ @@\n a\n-b\n+// ... rest unchanged\n",
            PatchFaultKind::elided,
            "the diff for x.ts summarises instead of quoting: `// ... rest unchanged`"},
       }) {
    SCOPED_TRACE(c.what);
    std::vector<PatchBlock> blocks = parse_patch_blocks(c.answer);
    ASSERT_EQ(blocks.size(), 1u);
    // Asserted, not merely expected, because the lines below dereference the fault.
    ASSERT_TRUE(blocks[0].fault);
    EXPECT_EQ(blocks[0].fault->kind, c.kind);
    EXPECT_EQ(blocks[0].fault->message, c.message);
  }
}

// Diffs are used only when the answer has no marker block. Here the diff for `x.ts` comes first
// and is well formed, yet it is dropped.
TEST(UnifiedDiff, MarkerBlocksWinOverDiffs) {
  std::vector<PatchBlock> blocks = parse_patch_blocks(
      "--- a/x.ts\n+++ b/x.ts\n@@ @@\n a\n+b\n"
      "<<<QUORVANE-PATCH file=y.ts>>>\n@@ anchor\na\n+++ insert\nb\n<<<END QUORVANE-PATCH>>>\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].path, "y.ts");
}

TEST(UnifiedDiff, HeaderPaths) {
  struct Case {
    const char* line;
    std::optional<std::string> path;
  };
  // The `a/` or `b/` prefix, surrounding quotes, even doubled ones, and everything from a tab on
  // are removed, and backslashes become slashes. `+++ b/` has nothing left after its prefix, so it
  // gives no path instead of an empty one.
  for (const Case& c : std::vector<Case>{{"--- a/src/x.ts", "src/x.ts"},
                                         {"+++ b/src/x.ts\t2024-01-01", "src/x.ts"},
                                         {"+++ src\\win.ts", "src/win.ts"},
                                         {"+++ \"\"b/q.ts\"\"", "q.ts"},
                                         {"+++ /dev/null", std::nullopt},
                                         {"+++   ", std::nullopt},
                                         {"+++ b/", std::nullopt}}) {
    EXPECT_EQ(parse_diff_path(c.line), c.path) << c.line;
  }
}

}  // namespace
}  // namespace qor::patch
