/*
 * Stage and unstage jobs run against a real repository, and the git command reads the result back,
 * so git's own view decides. Each test builds a state with files and git commands, calls the job,
 * then compares what is staged. Where a job must fail, the raw index bytes are also compared in
 * places, to show that nothing was partly applied.
 */
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using Staging = GitFixture;

// Compares HEAD with the index, so edits that exist just in the work tree do not show.
std::string staged_names(GitFixture& f) { return f.git("diff --cached --name-status"); }

TEST_F(Staging, AddsPresentFilesAndRemovesGoneOnes) {
  write("a.txt", "a\n");
  write("gone.txt", "g\n");
  commit_all();
  write("a.txt", "a2\n");
  fs::remove(root() / "repo" / "gone.txt");
  write(".gitignore", "*.log\n");
  write("x.log", "ignored but named\n");
  // One call mixes a changed, a deleted, an ignored and a nonexistent path. Naming x.log overrides
  // the ignore rule, and never-there.txt neither fails nor leaves an entry.
  ASSERT_TRUE(vcs_stage_paths(repo(), {"a.txt", "gone.txt", "x.log", "never-there.txt"}));
  EXPECT_EQ(staged_names(*this), "M\ta.txt\nD\tgone.txt\nA\tx.log\n");
  // An empty list writes the index unchanged.
  ASSERT_TRUE(vcs_stage_paths(repo(), {}));
  EXPECT_EQ(staged_names(*this), "M\ta.txt\nD\tgone.txt\nA\tx.log\n");
}

TEST_F(Staging, AFailingPathLeavesTheIndexFileAsItWas) {
  write("a.txt", "a\n");
  write("b.txt", "b\n");
  commit_all();
  write("a.txt", "a2\n");
  write("b.txt", "b2\n");
  std::string before = index_bytes();
  // The bad path sits between two good ones, so unchanged bytes show that neither a.txt before it
  // nor b.txt after it reached the index file.
  auto result = vcs_stage_paths(repo(), {"a.txt", "", "b.txt"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "stage : repo path should not be empty");
  EXPECT_EQ(index_bytes(), before);

  EXPECT_EQ(vcs_stage_paths(repo(), {"../x"}).error(),
            "remove ../x: repo path `../x` should not start with `..`");
  EXPECT_EQ(vcs_stage_paths(repo(), {"/abs"}).error(),
            "remove /abs: repo path `/abs` should be relative");
}

TEST_F(Staging, ADanglingTrackedLinkStaysALink) {
  write("target.txt", "t\n");
  fs::create_symlink("target.txt", root() / "repo" / "link");
  commit_all();
  fs::remove(root() / "repo" / "link");
  // The target does not exist, so a check that followed links would take the link for a deleted
  // file and stage "D" instead of "M".
  fs::create_symlink("missing.txt", root() / "repo" / "link");
  ASSERT_TRUE(vcs_stage_paths(repo(), {"link"}));
  EXPECT_EQ(staged_names(*this), "M\tlink\n");
  EXPECT_EQ(git("ls-files -s link").substr(0, 6), "120000");
}

TEST_F(Staging, UnstageReturnsHeadsVersionOrUntracksOnAnUnbornBranch) {
  write("a.txt", "a\n");
  git("add a.txt");
  // Without a first commit there is no HEAD version to restore, so the entry leaves the index and
  // the file becomes untracked.
  ASSERT_TRUE(vcs_unstage_paths(repo(), {"a.txt"}));
  EXPECT_EQ(git("status --porcelain"), "?? a.txt\n");

  commit_all();
  write("a.txt", "a2\n");
  git("add a.txt");
  ASSERT_TRUE(vcs_unstage_paths(repo(), {"a.txt"}));
  EXPECT_EQ(git("status --porcelain"), " M a.txt\n");
  ASSERT_TRUE(vcs_unstage_paths(repo(), {"a.txt"}));  // nothing staged: nothing changes

  // Unlike staging, unstaging an empty list is an error.
  auto empty = vcs_unstage_paths(repo(), {});
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
}

TEST_F(Staging, UnstageTakesNamesNotPatterns) {
  // Read as a pattern, "a[1].txt" matches a1.txt and not the file of that name, so an unescaped
  // path would unstage the wrong one.
  write("a[1].txt", "b\n");
  write("a1.txt", "p\n");
  write("d[1]/z.txt", "z\n");
  commit_all();
  write("a[1].txt", "b2\n");
  write("a1.txt", "p2\n");
  write("d[1]/z.txt", "z2\n");
  git("add -A");
  ASSERT_TRUE(vcs_unstage_paths(repo(), {"a[1].txt"}));
  EXPECT_EQ(staged_names(*this), "M\ta1.txt\nM\td[1]/z.txt\n");
  ASSERT_TRUE(vcs_unstage_paths(repo(), {"d[1]"}));  // a folder still reaches what is under it
  EXPECT_EQ(staged_names(*this), "M\ta1.txt\n");

  std::string before = index_bytes();
  EXPECT_EQ(vcs_unstage_paths(repo(), {""}).error(), "repo path should not be empty");
  EXPECT_EQ(staged_names(*this), "M\ta1.txt\n");
  EXPECT_EQ(index_bytes(), before);
}

}  // namespace
}  // namespace qor::vcs
