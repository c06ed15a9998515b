// Unified diffs as git writes them, judged by the plan against the file on disk: the new text must
// be exactly the file after the edit, or the page would offer a wrong edit as "ok".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/patch/patch_plan.h"
#include "qor/testing/temp_tree.h"

namespace qor::patch {
namespace {

using qor::testing::TempTree;

struct Replay {
  const char* what;
  std::string path;
  std::string before;
  std::string diff;  // `git diff` of before against after, its header lines cut to the path
  std::string after;
};

// The answer as a model writes it: prose, then the diff in a ```diff fence.
std::string fenced(const std::string& diff) {
  return "Here is the change:\n\n```diff\n" + diff + "```\n\nLet me know if it works.\n";
}

void expect_replays(const Replay& c) {
  SCOPED_TRACE(c.what);
  TempTree tree;
  tree.write(c.path, c.before);
  PatchPlan plan = patch_plan_blocks(tree.path(), fenced(c.diff), {}, {});
  ASSERT_EQ(plan.outcomes.size(), 1u);
  const PatchOutcome& o = plan.outcomes[0];
  EXPECT_EQ(o.verdict, "ok") << o.note;
  EXPECT_EQ(o.new_text, c.after);
  EXPECT_EQ(o.reinterpreted, 0u);
  EXPECT_EQ(o.note.find("check the diff"), std::string::npos) << o.note;
}

// A diff's "+" lines are what is inserted, even when they repeat the context above them: a line
// duplicated on purpose, or a new section that ends like the one before it.
TEST(DiffPlan, AddedLinesThatRepeatTheirContextAreInsertedAsWritten) {
  for (const Replay& c : std::vector<Replay>{
           {"a line duplicated, then a new one", "run.c", "setup();\nconnect(db);\nfinish();\n",
            "--- a/run.c\n+++ b/run.c\n@@ -1,3 +1,5 @@\n setup();\n connect(db);\n+connect(db);\n"
            "+retry();\n finish();\n",
            "setup();\nconnect(db);\nconnect(db);\nretry();\nfinish();\n"},
           {"a section that ends like the one above", "app.ini",
            "[server]\nport = 80\nenabled = true\n",
            "--- a/app.ini\n+++ b/app.ini\n@@ -1,3 +1,6 @@\n [server]\n port = 80\n"
            " enabled = true\n+[client]\n+timeout = 5\n+enabled = true\n",
            "[server]\nport = 80\nenabled = true\n[client]\ntimeout = 5\nenabled = true\n"},
           {"a function that ends like the one above, blank line included", "stats.py",
            "def total(items):\n    result = sum(items)\n    return result\n\ndef main():\n"
            "    pass\n",
            "--- a/stats.py\n+++ b/stats.py\n@@ -2,5 +2,9 @@ def total(items):\n"
            "     result = sum(items)\n     return result\n \n+def average(items):\n"
            "+    result = sum(items) / len(items)\n+    return result\n+\n def main():\n"
            "     pass\n",
            "def total(items):\n    result = sum(items)\n    return result\n\n"
            "def average(items):\n    result = sum(items) / len(items)\n    return result\n\n"
            "def main():\n    pass\n"},
       }) {
    expect_replays(c);
  }
}

// Marker blocks are written by hand and do repeat their anchor inside the insert; there the
// repetition is read as an insertion beside the anchor, and the note asks for a look.
TEST(DiffPlan, MarkerBlocksKeepTheRepeatedAnchorReading) {
  TempTree tree;
  tree.write("run.c", "setup();\nconnect(db);\nfinish();\n");
  PatchPlan plan = patch_plan_blocks(tree.path(),
                                     "<<<QUORVANE-PATCH file=run.c>>>\n@@ anchor\nsetup();\n"
                                     "connect(db);\n+++ insert\nconnect(db);\nretry();\n@@ end\n"
                                     "<<<END QUORVANE-PATCH>>>\n",
                                     {}, {});
  ASSERT_EQ(plan.outcomes.size(), 1u);
  const PatchOutcome& o = plan.outcomes[0];
  EXPECT_EQ(o.verdict, "ok");
  EXPECT_EQ(o.new_text, "setup();\nconnect(db);\nretry();\nfinish();\n");
  EXPECT_EQ(o.reinterpreted, 1u);
  EXPECT_EQ(o.note,
            "1 hunk(s), every anchor matched the file exactly. 1 hunk(s) repeated their anchor "
            "inside the insert and were read as an insertion beside it \u2014 check the diff.");
}

// A diff of a Markdown file carries the file's own fences as context lines (" ```sh"); only a
// fence without the diff's leading blank is the answer's fence around the diff.
TEST(DiffPlan, FencesInAMarkdownFileAreContext) {
  for (const Replay& c : std::vector<Replay>{
           {"a line added after a code block", "README.md",
            "# Tool\n\nInstall it:\n\n```sh\nmake install\n```\n\nRun it:\n\n```sh\ntool\n```\n",
            "--- a/README.md\n+++ b/README.md\n@@ -5,6 +5,7 @@ Install it:\n ```sh\n"
            " make install\n ```\n+On macOS use brew.\n \n Run it:\n \n",
            "# Tool\n\nInstall it:\n\n```sh\nmake install\n```\nOn macOS use brew.\n\nRun it:\n\n"
            "```sh\ntool\n```\n"},
           {"edits inside and after a code block", "README.md",
            "# Tool\n\nInstall it:\n\n```sh\nmake install\n```\n\nThen run `tool`.\n",
            "--- a/README.md\n+++ b/README.md\n@@ -3,7 +3,8 @@\n Install it:\n \n ```sh\n"
            "+make\n make install\n ```\n \n-Then run `tool`.\n+Then run `tool --help`.\n",
            "# Tool\n\nInstall it:\n\n```sh\nmake\nmake install\n```\n\nThen run `tool --help`.\n"},
       }) {
    expect_replays(c);
  }
}

}  // namespace
}  // namespace qor::patch
