/*
 * Checks line-by-line blame against small repositories made by the fixture. One test commits a
 * file twice, edits it again without committing, and compares the reported lines, and the JSON
 * built from one of them, with the ids noted after each commit. The other collects the failures
 * for paths that HEAD cannot answer for.
 */
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using BlameLines = GitFixture;

TEST_F(BlameLines, EachHeadLineNamesItsLastCommit) {
  write("f.txt", "one\ntwo\n");
  commit_all("first");
  std::string first = head();
  write("f.txt", "one\nTWO\nthree\n");
  commit_all("second");
  std::string second = head();
  write("f.txt", "zero\none\nTWO\nthree\n");  // not committed: not blamed

  auto lines = vcs_blame_lines(repo() + "/f.txt", repo());
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines.value().size(), 3u);
  EXPECT_EQ(lines.value()[0].line, 1u);
  EXPECT_EQ(lines.value()[0].commit, first);
  EXPECT_EQ(lines.value()[0].summary, "first");
  // The fixture raises its clock from 1700000000 before each commit, so the first commit carries
  // 1700000001.
  EXPECT_EQ(lines.value()[0].timestamp, 1700000001);
  EXPECT_EQ(lines.value()[1].commit, second);
  EXPECT_EQ(lines.value()[2].line, 3u);
  EXPECT_EQ(lines.value()[2].author, "Ada Tester");
  EXPECT_EQ(blame_json({lines.value()[0]}),
            R"([{"line":1,"commit":")" + first +
                R"(","author":"Ada Tester","timestamp":1700000001,"summary":"first"}])");

  write("empty.txt", "");
  commit_all("empty");
  EXPECT_EQ(vcs_blame_lines(repo() + "/empty.txt", repo()).value().size(), 0u);
}

TEST_F(BlameLines, FailsForFilesHeadDoesNotHold) {
  write("new.txt", "n\n");
  // Nothing is committed yet, so there is no HEAD to blame against.
  auto unborn = vcs_blame_lines(repo() + "/new.txt", repo());
  ASSERT_FALSE(unborn);
  EXPECT_TRUE(unborn.error().starts_with("blame new.txt: ")) << unborn.error();

  write("old.txt", "o\n");
  // Staging only old.txt gives HEAD a commit while new.txt stays untracked.
  git("add old.txt");
  commit_staged();
  auto untracked = vcs_blame_lines(repo() + "/new.txt", repo());
  ASSERT_FALSE(untracked);
  EXPECT_TRUE(untracked.error().starts_with("blame new.txt: ")) << untracked.error();
  EXPECT_NE(untracked.error().find("; class="), std::string::npos) << untracked.error();

  fs::create_directories(root() / "elsewhere");
  // root() is passed as the opened folder so that x.txt lies inside it and the repository search
  // is what fails.
  auto outside = vcs_blame_lines((root() / "elsewhere" / "x.txt").string(), root().string());
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("no git repository for ")) << outside.error();
}

}  // namespace
}  // namespace qor::vcs
