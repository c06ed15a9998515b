/*
 * Tests the two jobs that write to a repository: committing the index and returning a path to its
 * state in HEAD. Each test builds a state with the git command line, runs the job, and then reads
 * the result back through git or from the files, so the job is not checked by its own report
 * alone. Refused calls are also checked for leaving files, HEAD or index as they were.
 */
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using Commits = GitFixture;
using Discard = GitFixture;

TEST_F(Commits, RootCommitThenChildrenWithShortIds) {
  write("a.txt", "a\n");
  git("add a.txt");
  auto root_commit = vcs_commit_index(repo(), "root");
  ASSERT_TRUE(root_commit) << root_commit.error();
  EXPECT_EQ(root_commit.value().size(), 7u);
  EXPECT_EQ(head().substr(0, 7), root_commit.value());
  EXPECT_EQ(git("rev-list --count HEAD"), "1\n");

  // Nothing staged: a second commit with the parent's tree; an empty message is kept.
  auto again = vcs_commit_index(repo(), "");
  ASSERT_TRUE(again);
  EXPECT_EQ(git("rev-list --count HEAD"), "2\n");
  EXPECT_EQ(git("rev-parse HEAD^{tree}"), git("rev-parse HEAD~1^{tree}"));
  // git ends the printed message with a newline, so an empty message shows as a lone newline.
  EXPECT_EQ(git("log -1 --format=%B"), "\n");
  EXPECT_EQ(git("log -1 --format=%an/%ae"), "Ada Tester/ada@example.invalid\n");
  // The explicit length 3 keeps the NUL and the b; built from the literal alone the string would
  // end after a.
  EXPECT_EQ(vcs_commit_index(repo(), std::string("a\0b", 3)).error(),
            "data contained a nul byte that could not be represented as a string");
}

TEST_F(Commits, WithoutAnIdentityNothingChanges) {
  write("a.txt", "a\n");
  commit_all();
  // The fixture points libgit2's other configuration levels at an empty folder, so no other
  // user.name can stand in for the removed one.
  git("config --unset user.name");
  write("a.txt", "a2\n");
  git("add a.txt");
  std::string before_head = head();
  std::string before_index = index_bytes();
  auto result = vcs_commit_index(repo(), "no name");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "config value 'user.name' was not found; class=Config (7); code=NotFound (-3)");
  EXPECT_EQ(head(), before_head);
  // The index is compared byte for byte, so even a rewrite with equal entries but different bytes
  // would show.
  EXPECT_EQ(index_bytes(), before_index);
}

TEST_F(Discard, StagedAndEditedReturnToHeadAndUntrackedStays) {
  write("a.txt", "a\n");
  write("dir/x.txt", "x\n");
  write("dir/y.txt", "y\n");
  commit_all();
  write("a.txt", "staged\n");
  git("add a.txt");
  // The file now differs in three places: HEAD holds a, the index holds staged and the folder
  // holds edited.
  write("a.txt", "edited\n");
  write("untracked.txt", "u\n");
  ASSERT_TRUE(vcs_discard_path(repo(), "a.txt"));
  EXPECT_EQ(read("a.txt"), "a\n");
  ASSERT_TRUE(vcs_discard_path(repo(), "untracked.txt"));
  EXPECT_EQ(read("untracked.txt"), "u\n");

  write("dir/x.txt", "x2\n");
  write("dir/y.txt", "y2\n");
  ASSERT_TRUE(vcs_discard_path(repo(), "dir"));
  EXPECT_EQ(read("dir/x.txt"), "x\n");
  EXPECT_EQ(read("dir/y.txt"), "y\n");
  // With only the untracked file listed, the index matches HEAD too, not just the files on disk.
  EXPECT_EQ(git("status --porcelain"), "?? untracked.txt\n");
}

TEST_F(Discard, ANameIsNotAPatternAndEmptyIsRefused) {
  // Read as a pattern, a[1].txt would match a1.txt and not itself, so a1.txt keeping its edit
  // shows that the name is taken literally.
  write("a[1].txt", "b\n");
  write("a1.txt", "p\n");
  write("d[1]/z.txt", "z\n");
  write("keep.txt", "k\n");
  commit_all();
  write("a[1].txt", "b2\n");
  write("a1.txt", "p2\n");
  write("d[1]/z.txt", "z2\n");
  write("keep.txt", "k2\n");
  ASSERT_TRUE(vcs_discard_path(repo(), "a[1].txt"));
  EXPECT_EQ(read("a[1].txt"), "b\n");
  EXPECT_EQ(read("a1.txt"), "p2\n");
  ASSERT_TRUE(vcs_discard_path(repo(), "d[1]"));
  EXPECT_EQ(read("d[1]/z.txt"), "z\n");

  EXPECT_EQ(vcs_discard_path(repo(), "").error(), "repo path should not be empty");
  EXPECT_EQ(read("keep.txt"), "k2\n");
  EXPECT_EQ(read("a1.txt"), "p2\n");
}

TEST_F(Discard, OnAnUnbornBranchFails) {
  write("a.txt", "a\n");
  git("add a.txt");
  auto result = vcs_discard_path(repo(), "a.txt");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ends_with("; code=UnbornBranch (-9)")) << result.error();
  EXPECT_EQ(read("a.txt"), "a\n");
}

}  // namespace
}  // namespace qor::vcs
