/*
 * Checks how an answer's text is cut into fenced blocks and which of them count as files. The
 * tests feed short Markdown answers to classify_fenced_files and look at both halves of the
 * result: the files, with path, evidence, language, body and any body problem, and the skipped
 * fences with the reason for each. The last test goes one level down, to the reader of a single
 * fence line.
 */
#include "qor/patch/wholefile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::patch {
namespace {

std::string skip_reason(const FenceScan& scan, std::size_t i = 0) {
  return i < scan.skipped.size() ? scan.skipped[i].why : "<no skipped fence>";
}

TEST(FenceDetection, SkipReasons) {
  struct Case {
    const char* what;
    std::string answer;
    std::string why;
    std::size_t lines;
  };
  // Several rows name a usable path and must still be skipped, because a patch block around or
  // inside the fence, a missing end or an empty body outweighs it. Blank lines count as lines: the
  // empty fence holds two.
  for (const Case& c : std::vector<Case>{
           {"inside a patch block",
            "<<<QUORVANE-PATCH file=a.ts>>>\n```ts path=a.ts\nx\n```\n<<<END QUORVANE-PATCH>>>\n",
            "inside an QUORVANE-PATCH block \u2014 the patch leg has it", 1},
           {"diff fence", "```Diff\n-a\n+b\n```\n",
            "a patch rather than a file \u2014 the patch leg has it", 2},
           {"patch inside a fence", "```ts path=a.ts\n  <<<QUORVANE-PATCH file=a.ts>>>\n```\n",
            "a patch rather than a file \u2014 the patch leg has it", 1},
           {"unclosed", "```ts path=a.ts\nx\n",
            "the fence was never closed, so the file would be cut off", 2},
           {"empty", "```ts path=a.ts\n  \n\n```\n", "the fence is empty", 2},
           {"outside", "```ts path=../x.ts\nx\n```\n",
            "the info-string names `../x.ts`, which is not inside the workspace \u2014 refused "
            "rather than trimmed to fit",
            1},
           {"code sample", "Try this:\n```js\nconsole.log(1)\n```\n",
            "no path evidence, so it is a code sample rather than a file", 1},
       }) {
    SCOPED_TRACE(c.what);
    FenceScan scan = classify_fenced_files(c.answer);
    EXPECT_TRUE(scan.files.empty());
    EXPECT_EQ(scan.fences, 1u);
    ASSERT_EQ(scan.skipped.size(), 1u);
    EXPECT_EQ(skip_reason(scan), c.why);
    EXPECT_EQ(scan.skipped[0].lines, c.lines);
  }
  FenceScan none = classify_fenced_files("no fences here\n");
  EXPECT_EQ(none.fences, 0u);
  EXPECT_TRUE(none.skipped.empty());
}

TEST(FenceDetection, FilesWithEvidenceAndLanguage) {
  // Three kinds of evidence in one answer: a heading with a blank line between it and the fence, a
  // bold line right above, and a comment as the first line of the body. The second fence also
  // closes with four tildes after opening with three.
  FenceScan scan = classify_fenced_files(
      "intro\n\n### src/app.ts\n\n  ```\n  const a = 1;\n\tindented\n   three\n  ```\n"
      "**Makefile**\n~~~\nall:\n~~~~\n"
      "```python\n# tools/run.py\nprint(1)\n```\n");
  ASSERT_EQ(scan.files.size(), 3u);
  EXPECT_EQ(scan.fences, 3u);
  const FencedFile& app = scan.files[0];
  EXPECT_EQ(app.path, "src/app.ts");
  EXPECT_EQ(app.signal, PathSignal::label);
  EXPECT_EQ(app.why, "the line above the fence is `src/app.ts`");
  // The fence names no language here, so it comes from the extension; Makefile has none and stays
  // empty, and an explicit python is kept as written.
  EXPECT_EQ(app.language, "ts");
  // The opening line is indented by two spaces, so up to two leading spaces come off each body
  // line: three spaces leave one, and a tab is left alone.
  EXPECT_EQ(app.body, "const a = 1;\n\tindented\n three");
  EXPECT_EQ(app.problem.kind, BodyProblem::Kind::none);
  EXPECT_EQ(scan.files[1].path, "Makefile");
  EXPECT_EQ(scan.files[1].language, "");
  EXPECT_EQ(scan.files[1].body, "all:");
  EXPECT_EQ(scan.files[2].path, "tools/run.py");
  EXPECT_EQ(scan.files[2].signal, PathSignal::lead_comment);
  EXPECT_EQ(scan.files[2].language, "python");
}

TEST(FenceDetection, ClosingLinesAndNesting) {
  // More markers close; fewer or another character do not.
  FenceScan scan = classify_fenced_files("````ts path=a.ts\n```\n~~~~\nx\n`````\n");
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].body, "```\n~~~~\nx");

  // A Markdown fence nests inner fences; its body is complete.
  scan = classify_fenced_files("```md path=README.md\n# T\n```json\n{}\n```\nend\n```\n");
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].body, "# T\n```json\n{}\n```\nend");
  EXPECT_EQ(scan.files[0].problem.kind, BodyProblem::Kind::none);

  // Any other fence closes at the inner block's bare line: the file lost its end.
  scan = classify_fenced_files("```ts path=a.ts\nconst s = `\n```js\nx\n```\nrest\n```\n");
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].problem.kind, BodyProblem::Kind::truncated);
  EXPECT_EQ(scan.files[0].problem.message,
            "1 fenced block(s) are opened inside this file and 0 closed, so the fence around it "
            "closed early and the end of the file is missing");
  EXPECT_EQ(scan.fences, 2u);  // the stray closing line opens a fence of its own
}

TEST(FenceDetection, ElidedBodies) {
  struct Case {
    std::string line;
    bool elided;
  };
  // The phrases count only as a short comment: the fourth row has 70 filler characters ahead of
  // the phrase, and the last has its word in code.
  for (const Case& c : std::vector<Case>{
           {"// ... rest of file", true},
           {"/* (existing code) */", true},
           {"# [rest of the code]", true},
           {"return 1; // " + std::string(70, 'x') + " existing code", false},
           {"let unchanged = true;", false},
       }) {
    FenceScan scan = classify_fenced_files("```ts path=a.ts\nx\n" + c.line + "\n```\n");
    ASSERT_EQ(scan.files.size(), 1u) << c.line;
    EXPECT_EQ(scan.files[0].problem.kind == BodyProblem::Kind::elided, c.elided) << c.line;
    if (c.elided) {
      EXPECT_EQ(scan.files[0].problem.message,
                "the file summarises instead of being written out: `" + c.line + "`");
    }
  }
}

TEST(FenceDetection, FenceLineReader) {
  // The info text loses its outer spaces but keeps the double space inside.
  std::optional<FenceLine> fence = read_fence_line("  ````ts  path=a.ts ");
  ASSERT_TRUE(fence);
  EXPECT_EQ(fence->indent, 2u);
  EXPECT_EQ(fence->marker, '`');
  EXPECT_EQ(fence->count, 4u);
  EXPECT_EQ(fence->info, "ts  path=a.ts");
  // Two markers are too few for a fence. A backtick fence may not have backticks in its info text,
  // since such a line can be inline code; a tilde fence may.
  EXPECT_FALSE(read_fence_line("``x"));
  EXPECT_FALSE(read_fence_line("```js `inline`"));
  EXPECT_TRUE(read_fence_line("~~~ `ok`"));
}

}  // namespace
}  // namespace qor::patch
