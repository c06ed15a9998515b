/*
 * Checks how hunks are placed into a file's text: finding the anchor and remove lines, putting the
 * insert lines in their place, and keeping the file's own line breaks and indentation. Tests build
 * blocks with anchored() or by hand and run them through place(), which flattens the result to
 * either the new text or a fault string. Exact matching comes first and matching without regard to
 * whitespace second; the counts tell which one was used. The helpers underneath are tested
 * directly at the end.
 */
#include "qor/patch/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::patch {
namespace {

using Lines = std::vector<std::string>;

// The path is fixed because the expected fault messages quote it.
PatchBlock anchored(std::vector<PatchHunk> hunks) {
  PatchBlock block;
  block.path = "src/a.ts";
  block.hunks = std::move(hunks);
  return block;
}

// The new text, or "FAULT <verdict>: <message>".
std::string place(std::string_view old_text, const PatchBlock& block,
                  PatchPlacement* counts = nullptr) {
  PlacementResult result = place_patch_hunks(old_text, block);
  // get_if yields null when the variant holds a placement, so std::get below cannot throw.
  if (auto* fault = std::get_if<PatchFault>(&result)) {
    return "FAULT " + std::string(patch_fault_verdict(fault->kind)) + ": " + fault->message;
  }
  // Written only on success; after a fault the caller's counts keep their earlier values.
  if (counts) *counts = std::get<PatchPlacement>(result);
  return std::get<PatchPlacement>(result).text;
}

TEST(HunkPlacement, Table) {
  struct Case {
    const char* what;
    std::string old_text;
    PatchHunk hunk;
    std::string expected;
  };
  const std::string ambiguous =
      "FAULT anchor-ambiguous: hunk 1 of src/a.ts: its anchor occurs more than once, so there is "
      "no way to know which one it means. Extend the anchor upward until it is unique.";
  for (const Case& c : std::vector<Case>{
           {"exact replace", "a\nb\nc\n", {{"a"}, {"b"}, {"B"}}, "a\nB\nc\n"},
           {"insert after anchor", "a\nb\n", {{"a"}, {}, {"x", "y"}}, "a\nx\ny\nb\n"},
           {"remove only", "a\nb\nc\n", {{}, {"b"}, {}}, "a\nc\n"},
           {"append after last line", "a\nb\n", {{"b"}, {}, {"c"}}, "a\nb\nc\n"},
           {"no final break kept", "a\nb", {{"a"}, {"b"}, {"B"}}, "a\nB"},
           {"trailing blank lines kept", "x\ny\n\n", {{"x"}, {"y"}, {"Y"}}, "x\nY\n\n"},
           {"CRLF file, LF patch", "a\r\nb\r\nc\r\n", {{"a"}, {"b"}, {"B"}}, "a\r\nB\r\nc\r\n"},
           {"whitespace-only insert line emptied",
            "a\nb\n",
            {{"a"}, {}, {"x", "   "}},
            "a\nx\n\nb\n"},
           {"ambiguous anchor", "x\na\nx\na\n", {{"x"}, {}, {"y"}}, ambiguous},
           {"remove lines make the needle unique",
            "x\na\nx\nb\n",
            {{"x"}, {"b"}, {"B"}},
            "x\na\nx\nB\n"},
           {"ambiguous after normalising",
            "  x\n\tx\n",
            {{"x "}, {}, {"y"}},
            "FAULT anchor-ambiguous: hunk 1 of src/a.ts: its anchor occurs more than once once "
            "whitespace is ignored. Extend the anchor upward until it is unique."},
           {"anchor miss, nothing matches",
            "a\nb\n",
            {{"zz top"}, {}, {"y"}},
            "FAULT anchor-miss: hunk 1 of src/a.ts: this anchor line is not in the file \u2014 "
            "`zz top`. Copy the anchor from the attached file rather than retyping it."},
           {"anchor miss, later line elsewhere",
            "a\nb\nc\n",
            {{"a", "c"}, {}, {"y"}},
            "FAULT anchor-miss: hunk 1 of src/a.ts: the first 1 anchor line(s) match, but line 2 "
            "is not where the anchor puts it \u2014 `c`. Copy the anchor from the attached file "
            "rather than retyping it."},
           {"already applied",
            "a\nB\nc\n",
            {{"a"}, {"b"}, {"B"}},
            "FAULT anchor-miss: hunk 1 of src/a.ts: the first 1 anchor line(s) match, but line 2 "
            "is not in the file \u2014 `b`. Copy the anchor from the attached file rather than "
            "retyping it."},
           {"no change is no-op", "a\nb\n", {{"a"}, {"b"}, {"b"}}, "FAULT no-op: "},
           {"no change without final break is no-op",
            "a\nb",
            {{"a"}, {"b"}, {"b"}},
            "FAULT no-op: "},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(place(c.old_text, anchored({c.hunk})), c.expected);
  }
}

TEST(HunkPlacement, NormalisedPlacementReindentsToTheFile) {
  std::string file = "class A {\n\tint f() {\n\t\treturn 1;\n\t}\n}\n";
  // Retyped with two blanks for each tab.
  PatchHunk hunk{{"  int f() {"}, {"    return 1;"}, {"    int x = 1;", "    return x;", ""}};
  PatchPlacement counts;
  EXPECT_EQ(place(file, anchored({hunk}), &counts),
            "class A {\n\tint f() {\n\t\tint x = 1;\n\t\treturn x;\n\n\t}\n}\n");
  EXPECT_EQ(counts.exact, 0u);
  EXPECT_EQ(counts.normalised, 1u);

  // Without remove lines the last anchor line is the reference; blanks stay blanks.
  std::string spaced = "def f():\n        a = 1\n";
  // The last anchor line has 4 blanks in the patch and 8 in the file, a shift of 4. The insert
  // lines therefore move from 4 to 8 and from 6 to 10, keeping their depth relative to each other.
  PatchHunk insert{{"def f():", "    a = 1"}, {}, {"    b = 2", "      c = 3"}};
  EXPECT_EQ(place(spaced, anchored({insert})),
            "def f():\n        a = 1\n        b = 2\n"
            "          c = 3\n");
}

TEST(HunkPlacement, HunksApplyInOrderToTheEvolvingText) {
  PatchPlacement counts;
  // The first hunk turns `a b c` into `a x c`. The second anchors on `x`, which the original file
  // does not contain, so it can only be found in the text the first one left behind.
  EXPECT_EQ(place("a\nb\nc\n", anchored({{{"a"}, {"b"}, {"x"}}, {{"x"}, {}, {"y"}}}), &counts),
            "a\nx\ny\nc\n");
  EXPECT_EQ(counts.hunks, 2u);
  EXPECT_EQ(counts.exact, 2u);
  // The first failing hunk decides, naming its number; nothing of the earlier ones survives.
  EXPECT_EQ(place("a\nb\n", anchored({{{"a"}, {}, {"x"}}, {{"q"}, {}, {"y"}}})),
            "FAULT anchor-miss: hunk 2 of src/a.ts: this anchor line is not in the file \u2014 "
            "`q`. Copy the anchor from the attached file rather than retyping it.");
}

TEST(HunkPlacement, InsertsThatRepeatTheAnchor) {
  struct Case {
    const char* what;
    PatchHunk hunk;
    std::string expected;
    std::size_t reinterpreted;
  };
  std::string file = "function f() {\n  let x = 1;\n}\n";
  // In the head repeat the insert starts with the last anchor line, which is kept once. In the
  // tail repeat the insert ends with it, so `let w = 0;` goes in front of that line instead of
  // after it. A lone `}` is too common to prove a repeat: the insert is taken literally, the brace
  // appears twice, and nothing counts as reinterpreted.
  for (const Case& c : std::vector<Case>{
           {"head repeat",
            {{"function f() {", "  let x = 1;"}, {}, {"  let x = 1;", "  let y = 2;"}},
            "function f() {\n  let x = 1;\n  let y = 2;\n}\n",
            1},
           {"tail repeat",
            {{"function f() {", "  let x = 1;"}, {}, {"  let w = 0;", "  let x = 1;"}},
            "function f() {\n  let w = 0;\n  let x = 1;\n}\n",
            1},
           {"brace-only tail is not significant",
            {{"  let x = 1;", "}"}, {}, {"  g();", "}"}},
            "function f() {\n  let x = 1;\n}\n  g();\n}\n",
            0},
       }) {
    SCOPED_TRACE(c.what);
    PatchPlacement counts;
    EXPECT_EQ(place(file, anchored({c.hunk}), &counts), c.expected);
    EXPECT_EQ(counts.reinterpreted, c.reinterpreted);
  }
}

TEST(HunkPlacement, ReplaceBlocks) {
  PatchBlock block;
  block.path = "a.txt";
  block.replace = true;
  // A replace block takes only the insert lines; the anchor is deliberately absent from the old
  // texts to show that it is not looked up.
  block.hunks = {{{"ignored anchor"}, {}, {"one", "two"}}};
  EXPECT_EQ(place("", block), "one\ntwo\n");
  // The line ending comes from the old text. A final break is added even when the old text lacked
  // one, as the next case shows, unlike in an anchored patch.
  EXPECT_EQ(place("old\r\nlines\r\n", block), "one\r\ntwo\r\n");
  EXPECT_EQ(place("old", block), "one\ntwo\n");
  // Extra blank lines at the end of the old text do not count as a difference, so this replacement
  // is a no-op.
  EXPECT_EQ(place("one\ntwo\n\n\n", block), "FAULT no-op: ");
  block.hunks = {{{}, {}, {""}}};
  // One empty insert line means a file holding a single line break, not an empty file.
  EXPECT_EQ(place("something\n", block), "\n");
}

TEST(HunkPlacement, BlockFaultPassesThrough) {
  PatchBlock block = anchored({});
  // The block has no hunks, so the message can only be the block's own fault, handed on with its
  // kind and text unchanged.
  block.fault = PatchFault{PatchFaultKind::damaged, "torn"};
  EXPECT_EQ(place("a\n", block), "FAULT damaged: torn");
}

TEST(PlacementHelpers, Table) {
  // The no-break space and the em space count as whitespace too: runs shrink to one blank and both
  // ends are trimmed.
  EXPECT_EQ(collapse_whitespace(" \ta  b\u00a0\u2003c \n"), "a b c");
  EXPECT_TRUE(is_significant_line("  let x;"));  // l e t x
  EXPECT_FALSE(is_significant_line("  } );"));
  // Four Cyrillic letters: significance must not depend on ASCII letters alone.
  EXPECT_TRUE(is_significant_line("\u0436\u0436\u0436\u0436"));
  // A tab advances to the next multiple of four: two blanks and a tab give 4, not 6. Two tabs and
  // a blank give 4 + 4 + 1 = 9.
  EXPECT_EQ(indent_width("  \tx"), 4u);
  EXPECT_EQ(indent_width("\t\t x"), 9u);
  EXPECT_EQ(indent_width("x  "), 0u);
  // The second argument selects CRLF, the third a final line break. Empty text with a final break
  // still yields one.
  EXPECT_EQ(finish_patched_text("", false, true), "\n");
  EXPECT_EQ(finish_patched_text("a\nb", true, true), "a\r\nb\r\n");
  EXPECT_EQ(finish_patched_text("a\nb", false, false), "a\nb");
  Lines lines{"x", "a", "x", "a", "x"};
  // `x` is also at index 4, but the search stops after two hits, which is enough to call a needle
  // ambiguous. The result is therefore not a full list of matches.
  EXPECT_EQ(find_needle(lines, {"x"}, NeedleMatch::exact), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(find_needle(lines, {" a "}, NeedleMatch::ignore_white_space),
            (std::vector<std::size_t>{1, 3}));
  // An empty needle matches nowhere, so a hunk with neither anchor nor remove lines gets no
  // position from it.
  EXPECT_TRUE(find_needle(lines, {}, NeedleMatch::exact).empty());
}

}  // namespace
}  // namespace qor::patch
