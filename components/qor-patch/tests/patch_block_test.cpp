/*
 * Pins how an answer is cut into patch blocks, what a block's path, hunks and fault hold, and how
 * single lines are judged as markers, fences or elisions. The parsing tests assemble an answer,
 * mostly with open_line, block and kClose, run parse_patch_blocks, and check the number of blocks
 * with an ASSERT before indexing into them. Fault texts are compared word for word, so rewording a
 * message in the parser means changing it here too. The remaining tests run line and string
 * helpers over tables and print the failing input.
 */
#include "qor/patch/patch_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::patch {
namespace {

using Lines = std::vector<std::string>;

std::string open_line(const std::string& attributes) {
  return "<<<QUORVANE-PATCH " + attributes + ">>>";
}
const std::string kClose = "<<<END QUORVANE-PATCH>>>";

// The body has to be empty or end with a line break, since the close line is joined straight to
// it.
std::string block(const std::string& attributes, const std::string& body) {
  return open_line(attributes) + "\n" + body + kClose + "\n";
}

std::string fault_of(const PatchBlock& b) { return b.fault ? b.fault->message : ""; }

TEST(PatchBlockParse, WellFormedBlockKeepsLinesVerbatim) {
  // The tab after the brace, the leading blanks and the empty line before `@@ end` are content and
  // have to survive; the path alone is changed, from backslash to slash.
  std::string answer = "Here is the change:\n```\n" +
                       block("file=src\\app.ts",
                             "@@ anchor\n  function f() {\t\n--- remove\n    return 1;\n"
                             "+++ insert\n    return 2;\n\n@@ end\n") +
                       "```\nThanks.";
  std::vector<PatchBlock> blocks = parse_patch_blocks(answer);
  ASSERT_EQ(blocks.size(), 1u);
  const PatchBlock& b = blocks[0];
  EXPECT_FALSE(b.fault);
  EXPECT_EQ(b.path, "src/app.ts");
  EXPECT_FALSE(b.replace);
  ASSERT_EQ(b.hunks.size(), 1u);
  EXPECT_EQ(b.hunks[0].anchor, Lines{"  function f() {\t"});
  EXPECT_EQ(b.hunks[0].remove, Lines{"    return 1;"});
  EXPECT_EQ(b.hunks[0].insert, (Lines{"    return 2;", ""}));
}

TEST(PatchBlockParse, LineBreakStylesReadTheSame) {
  std::string lf = block("file=a.ts", "@@ anchor\nx\n+++ insert\ny\n@@ end\n");
  // Each \n of the same block becomes \r\n or a lone \r, so the three answers differ in their line
  // breaks alone.
  std::string crlf, cr;
  for (char c : lf) {
    if (c == '\n') {
      crlf += "\r\n";
      cr += "\r";
    } else {
      crlf += c;
      cr += c;
    }
  }
  std::vector<PatchBlock> expected = parse_patch_blocks(lf);
  for (const std::string& answer : {crlf, cr}) {
    std::vector<PatchBlock> got = parse_patch_blocks(answer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].fault);
    ASSERT_EQ(got[0].hunks.size(), 1u);
    EXPECT_EQ(got[0].hunks[0].anchor, expected[0].hunks[0].anchor);
    EXPECT_EQ(got[0].hunks[0].insert, expected[0].hunks[0].insert);
  }
  // Only the pair \r\n is rewritten and a lone \r stays, so the reading of the cr answer above
  // does not follow from this function alone.
  EXPECT_EQ(normalise_line_breaks("a\r\nb\rc\n"), "a\nb\rc\n");
}

TEST(PatchBlockParse, HeaderForms) {
  struct Case {
    std::string open;
    std::string path;
    bool replace;
  };
  // With mode=replace this body's anchor breaks the rule of a lone insert section, so the loop
  // compares path and replace and says nothing about fault.
  const std::string body = "@@ anchor\nx\n+++ insert\ny\n@@ end\n" + kClose + "\n";
  // Keys are case-sensitive while the value of mode is not: MODE=Replace is ignored, mode=REPLACE
  // counts. Of two file attributes the last wins (b.ts), but one mode=replace is enough even when
  // mode=other follows. Blanks after the final >>> leave it in the path (a.ts>>>), whereas blanks
  // before the marker change nothing, and a doubled marker with a doubled tail still gives a.ts.
  for (const Case& c : std::vector<Case>{
           {open_line("file=\"my file.ts\""), "my file.ts", false},
           {open_line("file=src\\app.ts"), "src/app.ts", false},
           {"   " + open_line("file=a.ts"), "a.ts", false},
           {"<<<QUORVANE-PATCH file=a.ts>>>  ", "a.ts>>>", false},
           {"<<<QUORVANE-PATCH<<<QUORVANE-PATCH file=a.ts>>>>>>", "a.ts", false},
           {open_line("file=a.ts file=b.ts"), "b.ts", false},
           {open_line("file=a.ts mode=REPLACE"), "a.ts", true},
           {open_line("file=a.ts mode=\"replace\""), "a.ts", true},
           {open_line("file=a.ts MODE=Replace"), "a.ts", false},
           {open_line("file=a.ts mode=replace mode=other"), "a.ts", true},
       }) {
    SCOPED_TRACE(c.open);
    std::vector<PatchBlock> blocks = parse_patch_blocks(c.open + "\n" + body);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].path, c.path);
    EXPECT_EQ(blocks[0].replace, c.replace);
  }
}

TEST(PatchBlockParse, FaultMessages) {
  struct Case {
    const char* what;
    std::string answer;
    PatchFaultKind kind;
    std::string message;
  };
  const std::string hunk = "@@ anchor\nx\n+++ insert\ny\n@@ end\n";
  // `File=` is not the key `file`, so that block names no file. In "insert only" the first hunk is
  // complete and ended, and the trailing insert starts another, hence "hunk 2", counted from 1.
  // The elided message quotes the line with its outer blanks removed.
  for (const Case& c : std::vector<Case>{
           {"no file", block("File=a.ts", hunk), PatchFaultKind::malformed,
            "the block header names no file \u2014 expected `file=path/to/file`"},
           {"never closed", open_line("file=a.ts") + "\n" + hunk, PatchFaultKind::malformed,
            "the block for a.ts was never closed with `<<<END QUORVANE-PATCH>>>`"},
           {"no hunks", block("file=a.ts", "just prose\n"), PatchFaultKind::malformed,
            "the block for a.ts has no hunks \u2014 expected `@@ anchor` / `--- remove` / "
            "`+++ insert` / `@@ end`"},
           {"insert only", block("file=a.ts", hunk + "+++ insert\nz\n"), PatchFaultKind::malformed,
            "hunk 2 of a.ts has neither an anchor nor lines to remove, so there is nothing to "
            "place it against"},
           {"replace with remove",
            block("file=a.ts mode=replace", "--- remove\nx\n+++ insert\ny\n"),
            PatchFaultKind::malformed,
            "mode=replace on a.ts must carry exactly one `+++ insert` section and nothing else"},
           {"replace with empty insert", block("file=a.ts mode=replace", "+++ insert\n"),
            PatchFaultKind::malformed,
            "mode=replace on a.ts must carry exactly one `+++ insert` section and nothing else"},
           {"elided",
            block("file=a.ts",
                  "@@ anchor\nx\n+++ insert\n  // ... rest of the code "
                  "unchanged  \n@@ end\n"),
            PatchFaultKind::elided,
            "the block for a.ts summarises instead of quoting: `// ... rest of the code "
            "unchanged`"},
       }) {
    SCOPED_TRACE(c.what);
    std::vector<PatchBlock> blocks = parse_patch_blocks(c.answer);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_TRUE(blocks[0].fault);
    EXPECT_EQ(blocks[0].fault->kind, c.kind);
    EXPECT_EQ(blocks[0].fault->message, c.message);
  }
}

TEST(PatchBlockParse, HunkMarkersAndSections) {
  // Markers match in either case but only with exact spacing and nothing added: `---remove` and
  // `--- remove:` stay insert text. The doubled anchor marker leaves no empty hunk behind, and the
  // two remove sections add up to r1, r2. The second hunk has no `@@ end`; the block's close line
  // ends it.
  std::string body =
      "ignored before the first marker\n"
      "@@ anchor\n@@ ANCHOR\na1\n--- Remove\nr1\n--- remove\nr2\n+++ insert\ni1\n"
      "---remove\n--- remove:\n"
      "@@ end\nignored after end\n"
      "@@ anchor\na2\n+++ insert\ni2\n";
  std::vector<PatchBlock> blocks = parse_patch_blocks(block("file=a.ts", body));
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_FALSE(blocks[0].fault) << fault_of(blocks[0]);
  ASSERT_EQ(blocks[0].hunks.size(), 2u);
  EXPECT_EQ(blocks[0].hunks[0].anchor, Lines{"a1"});
  EXPECT_EQ(blocks[0].hunks[0].remove, (Lines{"r1", "r2"}));
  EXPECT_EQ(blocks[0].hunks[0].insert, (Lines{"i1", "---remove", "--- remove:"}));
  EXPECT_EQ(blocks[0].hunks[1].anchor, Lines{"a2"});
  EXPECT_EQ(blocks[0].hunks[1].insert, Lines{"i2"});
}

TEST(PatchBlockParse, NestedOpenLineStartsTheNextBlock) {
  // The a.ts block has no close line of its own, and the one after b.ts must not be credited to
  // it: the second open line ends a.ts as never closed.
  std::string answer = open_line("file=a.ts") + "\n@@ anchor\nx\n" +
                       block("file=b.ts", "@@ anchor\nx\n+++ insert\ny\n");
  std::vector<PatchBlock> blocks = parse_patch_blocks(answer);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(fault_of(blocks[0]),
            "the block for a.ts was never closed with `<<<END QUORVANE-PATCH>>>`");
  EXPECT_EQ(blocks[1].path, "b.ts");
  EXPECT_FALSE(blocks[1].fault);
}

TEST(PatchBlockParse, DamagedSentinels) {
  const std::string torn_tail =
      "`): the answer was read before the page had finished rendering it. Nothing is queued "
      "from a torn read; the page is read again once it settles.";
  // A close sentinel missing its last letter ends the block and is consumed.
  std::vector<PatchBlock> blocks = parse_patch_blocks(
      open_line("file=a.ts") + "\n@@ anchor\nx\n+++ insert\ny\n<<<END QUORVANE-PATC>>>\n" +
      "@@ anchor\nnot content\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].fault->kind, PatchFaultKind::damaged);
  EXPECT_EQ(
      blocks[0].fault->message,
      "the block for a.ts arrived with a damaged sentinel (`<<<END QUORVANE-PATC>>>" + torn_tail);
  // The hunk read before the damage is dropped as well, so this block offers nothing to apply.
  EXPECT_TRUE(blocks[0].hunks.empty());

  // A torn open marker inside a body ends the block and starts a damaged block of its own,
  // which swallows the lines up to the next close line.
  blocks = parse_patch_blocks(open_line("file=a.ts") + "\n@@ anchor\nx\n" +
                              "  <<<QUORVANE-PACH file=\"b.ts\" >>>\n@@ anchor\ny\n" + kClose +
                              "\n" + block("file=c.ts", "@@ anchor\nx\n+++ insert\ny\n"));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].path, "a.ts");
  EXPECT_EQ(blocks[0].fault->kind, PatchFaultKind::damaged);
  EXPECT_EQ(blocks[1].path, "b.ts");
  EXPECT_EQ(blocks[1].fault->message,
            "the block for b.ts arrived with a damaged sentinel (`<<<QUORVANE-PACH file=\"b.ts\" "
            ">>>" +
                torn_tail);
  EXPECT_EQ(blocks[2].path, "c.ts");
  EXPECT_FALSE(blocks[2].fault);

  // Damage outranks any other fault; a damaged block without a path is "a block".
  blocks = parse_patch_blocks("<<<QUORVANE_PATCH>>>\nbody\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].path, "");
  // This block names no file and is never closed either, yet the damage is what gets reported.
  EXPECT_EQ(blocks[0].fault->message,
            "a block arrived with a damaged sentinel (`<<<QUORVANE_PATCH>>>" + torn_tail);
}

TEST(PatchBlockParse, AnswersWithoutBlocks) {
  // A lower-case marker is plain text, not a damaged one, and close lines outside a block, whole
  // or torn, do not create a block that could carry a fault.
  for (const char* answer : {"", "plain prose\n", "<<<quorvane-patch file=a.ts>>>\nx\n",
                             "<<<END QUORVANE-PATCH>>>\n<<<END QUORVANE-PATC>>>\n"}) {
    EXPECT_TRUE(parse_patch_blocks(answer).empty()) << answer;
  }
}

TEST(PatchMarkerKind, Table) {
  struct Case {
    const char* line;
    PatchMarkerKind kind;
  };
  // Intact markers give none because only damaged ones are reported. Two lost letters
  // (QUORVAN-PATC) still count as damage, five (QUORV-PAT) do not. The closing >>> must be
  // present, and text before the <<< rules the line out.
  for (const Case& c : std::vector<Case>{
           {"<<<END QUORVANE-PATCH>>>", PatchMarkerKind::none},
           {"<<<QUORVANE-PATCH file=a>>>", PatchMarkerKind::none},
           {"<<<END QUORVANE-PATC>>>", PatchMarkerKind::end},
           {"  <<<END QUORVAN-PATC>>>  ", PatchMarkerKind::end},
           {"<<<END QUORV-PAT>>>", PatchMarkerKind::none},
           {"<<<QUORVANE-PATC file=a.ts>>>", PatchMarkerKind::open},
           {"<<<QUORVANEPATCH>>>", PatchMarkerKind::open},
           {"<<<quorvane-patch file=a.ts>>>", PatchMarkerKind::none},
           {"<<<QUORVANE-PATC file=a.ts", PatchMarkerKind::none},
           {"text <<<END QUORVANE-PATC>>>", PatchMarkerKind::none},
       }) {
    EXPECT_EQ(patch_marker_kind(c.line), c.kind) << c.line;
  }
}

TEST(BoundedEditDistance, ExactUpToTwo) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  // Swapped neighbours cost two edits, and the accented letter counts as one although it takes two
  // bytes in UTF-8. A 3 in the table stands for anything above two: abcdef against uvwxyz is
  // really 6, and the function only owes a result of at least 3.
  for (const Case& c : std::vector<Case>{{"", "", 0},
                                         {"abc", "abc", 0},
                                         {"abc", "abd", 1},
                                         {"abc", "ac", 1},
                                         {"ab", "ba", 2},
                                         {"h\u00e9llo", "hello", 1},
                                         {"abc", "abcdef", 3},
                                         {"abcdef", "uvwxyz", 3}}) {
    std::size_t got = bounded_edit_distance(c.a, c.b);
    if (c.distance < 3) {
      EXPECT_EQ(got, c.distance) << c.a << " / " << c.b;
    } else {
      EXPECT_GE(got, 3u) << c.a << " / " << c.b;
    }
  }
}

TEST(LineTests, FenceLines) {
  struct Case {
    const char* line;
    bool fence;
  };
  // At most one word may follow the marker, and a blank or a colon inside it rules the line out.
  // read_fence_line in wholefile.cpp is wider and takes "```js title" as a fence with that info.
  for (const Case& c : std::vector<Case>{{"```", true},
                                         {"````ts", true},
                                         {"~~~app-config", true},
                                         {"  ~~~x_y.z  ", true},
                                         {"```c++", true},
                                         {"```\u00e9t\u00e9", true},
                                         {"```js title", false},
                                         {"``", false},
                                         {"```js:a.ts", false},
                                         {"text ```", false}}) {
    EXPECT_EQ(is_fence_line(c.line), c.fence) << c.line;
  }
}

TEST(LineTests, ElisionLines) {
  struct Case {
    const char* line;
    bool elision;
  };
  // The word alone needs brackets: `[unchanged]` counts, `// unchanged` does not. `...args` is
  // code and must pass. `// ... existing code ...` is refused here; body_problem in wholefile.cpp
  // catches it through placeholder_phrase instead.
  for (const Case& c : std::vector<Case>{{"// ... rest of the file unchanged", true},
                                         {"# ...", true},
                                         {"\u2026", true},
                                         {"<!-- ... -->", true},
                                         {"[unchanged]", true},
                                         {"  /* ... snip */", true},
                                         {"... as before", true},
                                         {"// unchanged", false},
                                         {"/* snip */", false},
                                         {"// ... existing code ...", false},
                                         {"...args", false},
                                         {"", false},
                                         {"//", false}}) {
    EXPECT_EQ(is_elision_line(c.line), c.elision) << c.line;
  }
}

}  // namespace
}  // namespace qor::patch
