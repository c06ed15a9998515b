/*
 * Plans patches against real temporary directory trees and pins the verdict, the exact note and
 * the resulting texts of each outcome. The tests write files, wrap hunk bodies in marker lines
 * with patch(), hand the answer to patch_plan_blocks and compare the outcomes, using only() where
 * a single one is expected. The inputs beside the answer are the list of files in scope and the
 * size and time expected of a file; an empty list leaves that check out. The remaining tests cover
 * reading those expectations from JSON and the plan for an answer without blocks.
 */
#include "qor/patch/patch_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/base/json_reader.h"
#include "qor/base/time.h"
#include "qor/testing/temp_tree.h"

namespace qor::patch {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// The body is pasted in unchanged, so it must end with its own line break; otherwise the closing
// marker would be glued to the last body line and no longer start a line.
std::string patch(const std::string& attributes, const std::string& body) {
  return "<<<QUORVANE-PATCH " + attributes + ">>>\n" + body + "<<<END QUORVANE-PATCH>>>\n";
}
// Turns `b` into `B` below an `a` line. It ends with `@@ end` and a line break, so a further hunk
// can be appended to it directly.
const std::string kHunk = "@@ anchor\na\n--- remove\nb\n+++ insert\nB\n@@ end\n";

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The empty fallback
// keeps a plan without outcomes from being indexed, so the test fails on its comparisons instead
// of crashing.
PatchOutcome only(const PatchPlan& plan) {
  EXPECT_EQ(plan.outcomes.size(), 1u);
  return plan.outcomes.empty() ? PatchOutcome{} : plan.outcomes[0];
}

// The order of the checks is part of the contract: a block with several faults reports the
// earliest one. Notes are compared whole, so changing their wording means changing this table.
TEST(PatchPlan, ChecksInOrderWithTheirNotes) {
  TempTree tree;
  tree.write("src/a.ts", "a\nb\n");
  // The byte 0xff cannot occur in valid UTF-8, so this file exists and resolves but fails when it
  // is read as text.
  tree.write("bad.ts", "a\n\xff\n");
  tree.mkdir("folder.ts");
  // `out/new/x.ts` looks as if it were inside the tree, but its first part leads out of it. The
  // refusal must come from following the link, even though `new` does not exist below it.
  fs::create_symlink("/tmp", tree.path() / "out");
  // The target does not exist, so there is nothing to follow to the end. A path through it must
  // still be refused as outside, not planned as a new file.
  fs::create_symlink(tree.path() / "nowhere", tree.path() / "dangling");
  struct Case {
    const char* what;
    std::string answer;
    std::vector<std::string> allowed;
    std::string verdict;
    std::string note;
  };
  // The secret row has only prose for a body, yet the file name decides before the missing hunks
  // do. In the scope row the hunk would fit `src/a.ts`, but the list holds `src\a.ts`, and
  // separators are not converted for the comparison. A damaged marker yields an empty path, which
  // is why two of the notes begin with a blank; with a scope given it fails that check first,
  // without one it fails to resolve.
  for (const Case& c : std::vector<Case>{
           {"secret before its own fault",
            patch("file=.env.local", "prose\n"),
            {},
            "secret",
            ".env.local looks like a secret-bearing file, so a relayed patch is not queued for "
            "it."},
           {"scope is exact",
            patch("file=src/a.ts", kHunk),
            {"src\\a.ts", "b.ts"},
            "out-of-scope",
            "src/a.ts was not one of the files this turn was about, so the patch is not queued. "
            "Files in scope: src\\a.ts, b.ts."},
           {"damaged without a path, with scope",
            "<<<QUORVANE-PATC>>>\n",
            {"x"},
            "out-of-scope",
            " was not one of the files this turn was about, so the patch is not queued. Files in "
            "scope: x."},
           {"damaged without a path",
            "<<<QUORVANE-PATC>>>\n",
            {},
            "outside",
            " does not resolve inside the workspace: not a usable workspace path: "},
           {"climbs out",
            patch("file=../x.ts", kHunk),
            {},
            "outside",
            "../x.ts does not resolve inside the workspace: path escapes the workspace root: "
            "../x.ts"},
           {"new file through a link",
            patch("file=out/new/x.ts mode=replace", "+++ insert\nx\n"),
            {},
            "outside",
            "out/new/x.ts does not resolve inside the workspace: path escapes the workspace "
            "root: out/new/x.ts"},
           {"new file through a dangling link",
            patch("file=dangling/x.ts mode=replace", "+++ insert\nx\n"),
            {},
            "outside",
            "dangling/x.ts does not resolve inside the workspace: path escapes the workspace "
            "root: dangling/x.ts"},
           {"anchored patch for a missing file",
            patch("file=src/none.ts", kHunk),
            {},
            "missing",
            "src/none.ts is not in the workspace, and an anchored patch has nothing to anchor "
            "to. A new file must come as `mode=replace`."},
           {"invalid UTF-8",
            patch("file=bad.ts", kHunk),
            {},
            "missing",
            "bad.ts could not be read: stream did not contain valid UTF-8"},
           {"a folder",
            patch("file=folder.ts", kHunk),
            {},
            "missing",
            "folder.ts could not be read: Is a directory (os error 21)"},
           {"placement fault",
            patch("file=src/a.ts", "@@ anchor\nq\n+++ insert\nB\n"),
            {},
            "anchor-miss",
            "hunk 1 of src/a.ts: this anchor line is not in the file \u2014 `q`. Copy the anchor "
            "from the attached file rather than retyping it."},
           {"no-op",
            patch("file=src/a.ts", "@@ anchor\na\n--- remove\nb\n+++ insert\nb\n"),
            {},
            "no-op",
            "the patch changes nothing"},
           {"ok",
            patch("file=src/a.ts", kHunk),
            {"src/a.ts"},
            "ok",
            "1 hunk(s), every anchor matched the file exactly."},
       }) {
    SCOPED_TRACE(c.what);
    PatchOutcome o = only(patch_plan_blocks(tree.path(), c.answer, c.allowed, {}));
    EXPECT_EQ(o.verdict, c.verdict);
    EXPECT_EQ(o.note, c.note);
    // A refused patch carries no texts, not even the old one where the file was read, as in the
    // anchor-miss and no-op rows.
    if (o.verdict != "ok") {
      EXPECT_EQ(o.old_text, "");
      EXPECT_EQ(o.new_text, "");
    }
    // These three verdicts leave the resolved path empty. From `missing` onwards it is filled in,
    // even when no file exists there.
    bool early = o.verdict == "secret" || o.verdict == "out-of-scope" || o.verdict == "outside";
    EXPECT_EQ(o.path.empty(), early);
  }
}

TEST(PatchPlan, SuccessCarriesTextsAndCounts) {
  TempTree tree;
  // CRLF breaks and an indented last line let one file show that both the line ending and the
  // indentation survive a patch.
  tree.write("src/a.ts", "a\r\nb\r\n  c d\r\n");
  // The second hunk's anchor `c   d` matches `  c d` only once whitespace is ignored. Its insert
  // `e` therefore takes over the file's two blanks and comes out as `  e` with a CRLF break.
  std::string answer = patch("file=src/a.ts", kHunk + "@@ anchor\nc   d\n+++ insert\ne\n") +
                       patch("file=src/a.ts", kHunk) +
                       patch("file=new/b.ts mode=replace", "+++ insert\nhello\n");
  PatchPlan plan = patch_plan_blocks(tree.path(), answer, {}, {});
  EXPECT_EQ(plan.blocks, 3u);
  EXPECT_FALSE(plan.none);
  ASSERT_EQ(plan.outcomes.size(), 3u);
  const PatchOutcome& first = plan.outcomes[0];
  EXPECT_EQ(first.verdict, "ok");
  // The temporary directory may itself be reached through a link, so the expected path is built
  // from the canonical root.
  EXPECT_EQ(first.path, (fs::canonical(tree.path()) / "src/a.ts").string());
  EXPECT_EQ(first.old_text, "a\r\nb\r\n  c d\r\n");
  EXPECT_EQ(first.new_text, "a\r\nB\r\n  c d\r\n  e\r\n");
  EXPECT_EQ(first.hunks, 2u);
  // The two counts add up to the number of hunks: here 1 exact and 1 normalised make 2. The note
  // is worded differently when all of them are exact.
  EXPECT_EQ(first.exact, 1u);
  EXPECT_EQ(first.normalised, 1u);
  EXPECT_EQ(first.note,
            "2 hunk(s): 1 matched the file exactly, 1 only after whitespace was "
            "ignored.");
  EXPECT_EQ(first.mode, "anchored");
  // Judged against the disk, not against the first block's edit.
  EXPECT_EQ(plan.outcomes[1].verdict, "ok");
  EXPECT_EQ(plan.outcomes[1].old_text, first.old_text);
  const PatchOutcome& created = plan.outcomes[2];
  EXPECT_EQ(created.verdict, "ok");
  EXPECT_TRUE(created.is_new);
  EXPECT_EQ(created.mode, "replace");
  EXPECT_EQ(created.old_text, "");
  EXPECT_EQ(created.new_text, "hello\n");
  EXPECT_FALSE(fs::exists(tree.path() / "new"));  // the plan never writes
}

TEST(PatchPlan, MarkdownEscapesRetriedOnAnchorMiss) {
  TempTree tree;
  // The file holds plain underscores, so the anchor `my\_value = 1` misses at first and matches
  // only after the escapes are removed. The insert line must be unescaped along with it, or
  // `new\_one` would end up in the file.
  tree.write("a.py", "my_value = 1\nother = 2\n");
  PatchOutcome o = only(patch_plan_blocks(
      tree.path(), patch("file=a.py", "@@ anchor\nmy\\_value = 1\n+++ insert\nnew\\_one = 3\n"), {},
      {}));
  EXPECT_EQ(o.verdict, "ok");
  EXPECT_EQ(o.new_text, "my_value = 1\nnew_one = 3\nother = 2\n");
  EXPECT_EQ(o.note,
            "1 hunk(s), every anchor matched the file exactly. Copilot's patch carried Markdown "
            "escapes (\\_ for _); it was applied with them removed \u2014 check the diff.");
  // With the C++ escaping taken off, the input is `a\_b\q\\\*c\`. `\_` becomes `_`, `\\` becomes
  // `\` and `\*` becomes `*`, while `\q` and the lone backslash at the end stay as they are.
  EXPECT_EQ(unescape_markdown_line("a\\_b\\q\\\\\\*c\\"), "a_b\\q\\*c\\");
  // The text holds a backslash followed by the letter n, which is no Markdown escape, so nothing
  // would change.
  EXPECT_FALSE(markdown_escapes_changed("plain \\n"));
}

TEST(PatchPlan, DriftAgainstWhatThePageSent) {
  TempTree tree;
  fs::path file = tree.write("a.ts", "a\nb\n");
  // Read back from the disk, because the matching rows need the time the file really has. The size
  // in those rows is 4, the bytes of `a\nb\n`.
  std::uint64_t mtime = static_cast<std::uint64_t>(*base::file_modified_ms(file));
  struct Case {
    const char* what;
    std::vector<PatchExpectation> expect;
    std::string verdict;
  };
  // Size and time are compared independently, and an absent value is not compared at all. One byte
  // or one millisecond of difference is enough for drift. In the last row the second entry for
  // `a.ts` would fail on both values, but the first one has already decided.
  for (const Case& c : std::vector<Case>{
           {"matching size and time", {{"a.ts", 4, mtime}}, "ok"},
           {"nothing given", {{"a.ts", std::nullopt, std::nullopt}}, "ok"},
           {"another file", {{"b.ts", 1, 1}}, "ok"},
           {"size differs", {{"a.ts", 5, std::nullopt}}, "drifted"},
           {"time differs", {{"a.ts", std::nullopt, mtime + 1}}, "drifted"},
           {"the first for the file decides", {{"a.ts", 4, mtime}, {"a.ts", 9, 9}}, "ok"},
       }) {
    SCOPED_TRACE(c.what);
    PatchOutcome o = only(patch_plan_blocks(tree.path(), patch("file=a.ts", kHunk), {}, c.expect));
    EXPECT_EQ(o.verdict, c.verdict);
    if (c.verdict == "drifted") {
      EXPECT_EQ(o.note,
                "a.ts changed on disk after it was sent to Copilot, so this patch was written "
                "against bytes that are no longer there. Nothing is queued; ask again and the "
                "current file goes up.");
    }
  }
}

TEST(PatchPlan, ExpectationReader) {
  auto read = [](std::string_view text) {
    return base::json_from_text(text, read_patch_expectations);
  };
  // An entry may be an object or an array in the order rel, size, time. Unknown keys such as
  // `other` are skipped, and null reads as an absent value.
  auto ok = read(R"([{"rel":"a","size":3,"mtimeMs":null,"other":1},["b",null,7]])");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].size, 3u);
  EXPECT_FALSE((*ok)[0].mtime_ms);
  EXPECT_EQ((*ok)[1].rel, "b");
  EXPECT_EQ((*ok)[1].mtime_ms, 7u);
  EXPECT_TRUE(read("null"));
  struct Case {
    const char* text;
    const char* error;
  };
  // Numbers are not coerced: a fraction is not rounded and a negative one does not wrap. The array
  // form needs exactly three elements, and too few and too many give different messages.
  for (const Case& c : std::vector<Case>{
           {R"([{"rel":"a","mtimeMs":1.5}])", "invalid type: floating point `1.5`, expected u64"},
           {R"([{"size":1}])", "missing field `rel`"},
           {R"([{"rel":"a","rel":"b"}])", "duplicate field `rel`"},
           {R"([["a",1]])", "invalid length 2, expected struct PatchExpectation with 3 elements"},
           {R"([["a",1,2,3]])", "trailing characters"},
           {R"([{"rel":"a","size":-1}])", "invalid value: integer `-1`, expected u64"},
       }) {
    auto bad = read(c.text);
    ASSERT_FALSE(bad) << c.text;
    // The reader adds the position; the message before it is what the page sees.
    EXPECT_TRUE(bad.error().starts_with(c.error)) << bad.error();
  }
}

// An answer without blocks is not an error: it gives an empty plan with `none` set. The JSON is
// compared as text, so the order of its keys counts too.
TEST(PatchPlan, NoBlocks) {
  TempTree tree;
  PatchPlan plan = patch_plan_blocks(tree.path(), "just prose", {}, {});
  EXPECT_TRUE(plan.none);
  EXPECT_EQ(plan.blocks, 0u);
  EXPECT_EQ(patch_plan_json(plan), R"({"outcomes":[],"blocks":0,"none":true})");
}

}  // namespace
}  // namespace qor::patch
