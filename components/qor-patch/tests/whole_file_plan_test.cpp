/*
 * Checks how whole files relayed in a chat answer are planned against a workspace on disk. Each
 * test fills a temporary tree, builds an answer out of Markdown fences, passes both to
 * whole_file_plan_blocks and compares the outcomes with exact verdicts, notes or texts. Planning
 * is expected to describe changes without writing them. The last test also pins the JSON form of a
 * plan, field order included.
 */
#include "qor/patch/whole_file_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::patch {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// The line break before the closing markers is added even when the body already ends in one, so
// such a body gains a blank last line.
std::string fence(const std::string& path, const std::string& body) {
  return "```ts path=" + path + "\n" + body + "\n```\n";
}

// No line is blank, so numbered(11) counts as 11 non-blank lines even after fence has added its
// own line break.
std::string numbered(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// A block can fail several checks at once, and the earliest check must give the verdict: the
// duplicate row also carries an elided body. The rows share one tree, so big.ts must still hold 20
// lines when the last rows read it.
TEST(WholeFilePlan, VerdictsInCheckOrder) {
  TempTree tree;
  tree.write("src/a.ts", "old\n");
  tree.write("src/b.ts", "same\n");
  tree.write("big.ts", numbered(20));
  // A lone 0xff byte is not valid UTF-8, so the file exists but cannot be read as text.
  tree.write("bad.ts", "\xff\n");
  // The link lies inside the tree and leads out of it, so out/new/x.ts passes for a workspace path
  // until the link is followed.
  fs::create_symlink("/tmp", tree.path() / "out");
  struct Case {
    const char* what;
    std::string answer;
    std::vector<std::string> allowed;
    std::string verdict;
    std::string note;
  };
  const std::string elided = "x\n// ... rest of file";
  // An empty allowed list sets no limit: src/b.ts and big.ts exist, are not listed and still reach
  // the later checks. The two shrink rows sit on both sides of the limit for 20 lines on disk: 11
  // lines are 55 percent and are refused, 12 are 60 percent and pass.
  for (const Case& c : std::vector<Case>{
           {"secret first",
            fence(".env", "A=1"),
            {},
            "secret",
            ".env looks like a secret-bearing file, so a relayed whole file is not queued for "
            "it."},
           {"duplicate even with a body problem",
            fence("src/a.ts", "x") + fence("src/a.ts", elided),
            {},
            "duplicate",
            "src/a.ts arrived more than once in this answer and I cannot tell which one is the "
            "finished version. Send one block per file."},
           {"superseded by a malformed patch",
            fence("src/a.ts", "x") + "<<<QUORVANE-PATCH file=src/a.ts>>>\n",
            {},
            "superseded",
            "src/a.ts also arrived as an anchored patch in this answer, and the patch is the one "
            "applied \u2014 it names the exact bytes it replaces and a whole file does not."},
           {"through a link",
            fence("out/new/x.ts", "x"),
            {},
            "outside",
            "out/new/x.ts does not resolve inside the workspace: path escapes the workspace "
            "root: out/new/x.ts"},
           {"existing file out of scope",
            fence("src/a.ts", "x"),
            {"src/c.ts"},
            "out-of-scope",
            "src/a.ts exists but was not one of the files this turn was about, so a whole-file "
            "rewrite of it is not queued. Files in scope: src/c.ts."},
           {"elided body",
            fence("src/a.ts", elided),
            {},
            "elided",
            "src/a.ts: the file summarises instead of being written out: `// ... rest of file`"},
           {"invalid UTF-8",
            fence("bad.ts", "x"),
            {},
            "missing",
            "bad.ts could not be read: stream did not contain valid UTF-8"},
           {"no-op after preparation",
            fence("src/b.ts", "same"),
            {},
            "no-op",
            "src/b.ts is already exactly this, so there is nothing to review."},
           {"sharp shrink",
            fence("big.ts", numbered(11)),
            {},
            "truncated",
            "big.ts: the file on disk has 20 non-blank lines and this one has 11. That is a big "
            "enough drop that I cannot tell a rewrite from a file with its middle missing, and a "
            "whole file gives me no way to check."},
           {"shrink to 60 percent is fine",
            fence("big.ts", numbered(12)),
            {},
            "ok",
            "a whole-file rewrite of big.ts (12 lines), path read from info-string (high "
            "confidence): the fence says `path=big.ts`."},
           {"new file ignores scope",
            fence("src/new.ts", "a\nb"),
            {"src/c.ts"},
            "ok",
            "a new file, 2 lines, path read from info-string (high confidence): the fence says "
            "`path=src/new.ts`."},
       }) {
    SCOPED_TRACE(c.what);
    WholeFilePlan plan = whole_file_plan_blocks(tree.path(), c.answer, c.allowed, {});
    // The loop below would pass on an empty plan without comparing anything.
    ASSERT_FALSE(plan.outcomes.empty());
    for (const PatchOutcome& o : plan.outcomes) {
      EXPECT_EQ(o.verdict, c.verdict);
      EXPECT_EQ(o.note, c.note);
      EXPECT_EQ(o.mode, "whole-file");
      EXPECT_EQ(o.hunks, 1u);
      if (o.verdict != "ok") {
        EXPECT_EQ(o.new_text, "");
      }
    }
  }
}

TEST(WholeFilePlan, PreparedTextKeepsLineBreakStyle) {
  TempTree tree;
  tree.write("crlf.ts", "a\r\nb");
  tree.write("lf.ts", "a\n");
  // New text follows the file it replaces: crlf.ts has CRLF breaks and no final one, so its second
  // line ends bare, while lf.ts keeps its final newline. A file that does not exist yet gets LF
  // and a final newline.
  WholeFilePlan plan = whole_file_plan_blocks(
      tree.path(), fence("crlf.ts", "x\ny") + fence("lf.ts", "x") + fence("n.ts", "x"), {}, {});
  ASSERT_EQ(plan.outcomes.size(), 3u);
  EXPECT_EQ(plan.outcomes[0].new_text, "x\r\ny");
  EXPECT_EQ(plan.outcomes[0].old_text, "a\r\nb");
  EXPECT_EQ(plan.outcomes[1].new_text, "x\n");
  EXPECT_EQ(plan.outcomes[2].new_text, "x\n");
  EXPECT_TRUE(plan.outcomes[2].is_new);
  EXPECT_FALSE(fs::exists(tree.path() / "n.ts"));
}

TEST(WholeFilePlan, DriftAndJson) {
  TempTree tree;
  tree.write("a.ts", "old\n");
  // The last argument records a state of a.ts that the file just written does not match. The
  // second fence names no path, so it counts as a fence but ends up in skipped.
  WholeFilePlan plan = whole_file_plan_blocks(tree.path(), fence("a.ts", "new") + "```\nx\n```\n",
                                              {}, {{"a.ts", 99, std::nullopt}});
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_EQ(plan.outcomes[0].verdict, "drifted");
  EXPECT_EQ(plan.fences, 2u);
  // The plan gives resolved paths, so the expected one is resolved too; a temporary directory
  // reached through a link would differ otherwise.
  std::string path = (fs::canonical(tree.path()) / "a.ts").string();
  EXPECT_EQ(whole_file_plan_json(plan),
            R"({"outcomes":[{"rel":"a.ts","path":")" + path +
                R"(","verdict":"drifted","note":"a.ts changed on disk after it was sent to )"
                R"(Copilot, so this rewrite is of bytes that are no longer there. Nothing is )"
                R"(queued; ask again and the current file goes up.","oldText":"","newText":"",)"
                R"("hunks":1,"exact":0,"normalised":0,"reinterpreted":0,"mode":"whole-file",)"
                R"("isNew":false,"signal":"info-string","confidence":"high","why":"the fence )"
                R"(says `path=a.ts`","language":"ts"}],"skipped":[{"language":"","lines":1,)"
                R"("why":"no path evidence, so it is a code sample rather than a file","line":4}],)"
                R"("fences":2,"none":false})");
}

}  // namespace
}  // namespace qor::patch
