#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {
namespace {

using OpenForPath = GitFixture;

TEST_F(OpenForPath, FindsTheNearestRepositoryAndTheRelativePath) {
  write("src/x.txt", "x\n");
  auto found = vcs_open_for_path(repo() + "/src/x.txt");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found.value().relative, "src/x.txt");

  fs::path nested = root() / "repo" / "vendor" / "lib";
  fs::create_directories(nested);
  git("init -q .", nested);
  write("vendor/lib/y.txt", "y\n");
  auto inner = vcs_open_for_path(nested.string() + "/y.txt");
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner.value().relative, "y.txt");
}

TEST_F(OpenForPath, FailsWithItsFourSentences) {
  EXPECT_EQ(vcs_open_for_path("/").error(), "/ has no parent directory");
  EXPECT_EQ(vcs_open_for_path("").error(), " has no parent directory");

  fs::path outside = root() / "outside";
  fs::create_directories(outside);
  std::string lone = (outside / "f.txt").string();
  EXPECT_TRUE(vcs_open_for_path(lone).error().starts_with("no git repository for " + lone + ": "));

  fs::path bare = root() / "bare.git";
  fs::create_directories(bare);
  git("init -q --bare .", bare);
  EXPECT_EQ(vcs_open_for_path((bare / "x").string()).error(),
            "bare repository has no working tree");
}

TEST_F(OpenForPath, AProjectReachedThroughALinkedFolderStillMatches) {
  write("src/x.txt", "x\n");
  fs::path link = root() / "linked";
  fs::create_directory_symlink(root() / "repo", link);
  auto found = vcs_open_for_path((link / "src" / "x.txt").string());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found.value().relative, "src/x.txt");

  // The jobs built on it work the same through the link.
  commit_all("first");
  write("src/x.txt", "x\nmore\n");
  auto hunks = vcs_diff_head_path((link / "src" / "x.txt").string());
  ASSERT_TRUE(hunks) << hunks.error();
  EXPECT_EQ(hunks.value().size(), 1u);
  auto blame = vcs_blame_lines((link / "src" / "x.txt").string());
  ASSERT_TRUE(blame) << blame.error();
  EXPECT_EQ(blame.value().size(), 1u);
}

TEST_F(OpenForPath, ARelativePathIsOutsideTheWorkingTree) {
  auto found = vcs_open_for_path("x.txt");
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().find(" is outside ") != std::string::npos ||
              found.error().starts_with("no git repository for "))
      << found.error();
}

}  // namespace
}  // namespace qor::vcs
