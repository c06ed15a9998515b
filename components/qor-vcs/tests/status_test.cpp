/*
 * Each test brings a repository into a known state and compares the status list with expected
 * entries. An entry holds a path and two optional letters: staged for HEAD against the index,
 * unstaged for the index against the disk. The tests that expect a list go through scan, which
 * also holds the fast answer against the plain one, so a disagreement fails there too.
 */
#include <gtest/gtest.h>

#include <map>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using Status = GitFixture;

std::vector<VcsStatusEntry> scan(const std::string& repo) {
  auto result = vcs_status_scan(repo);
  // These checks do not stop the test: after a failure the caller gets an empty list, but the
  // failure is already recorded.
  EXPECT_TRUE(result) << (result ? "" : result.error());
  auto plain = vcs_status_scan_plain(repo);
  EXPECT_TRUE(plain);
  // The fast scan must answer exactly what one plain status call answers.
  if (result && plain) {
    // Vector equality covers the order of the entries as well as their content.
    EXPECT_EQ(result.value(), plain.value());
  }
  return result ? result.value() : std::vector<VcsStatusEntry>{};
}

VcsStatusEntry entry(std::string path, std::optional<char> staged, std::optional<char> unstaged) {
  return VcsStatusEntry{std::move(path), staged, unstaged};
}

TEST_F(Status, LettersOfEachKindOfChange) {
  write("keep.txt", "keep\n");
  write("mod.txt", "one\n");
  write("gone.txt", "gone\n");
  write("moved.txt", "a long enough line to be found again\nand another\n");
  write("staged-moved.txt", "another long line so the rename is found\nsecond\n");
  // Ten lines with one changed later stay similar enough for git to pair the old and new names as
  // a rename.
  write("edited-move.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
  write("typed.txt", "type\n");
  write(".gitignore", "*.log\n");
  commit_all("base");
  EXPECT_EQ(scan(repo()), std::vector<VcsStatusEntry>{});

  write("mod.txt", "two\n");
  fs::remove(root() / "repo" / "gone.txt");
  fs::rename(root() / "repo" / "moved.txt", root() / "repo" / "moved-to.txt");
  git("mv staged-moved.txt staged-to.txt");
  git("mv edited-move.txt edited-to.txt");
  write("edited-to.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10 changed\n");
  git("add edited-to.txt");
  write("new/dir/file.txt", "n\n");
  write("added.txt", "a\n");
  git("add added.txt");
  write("added.txt", "a2\n");
  write("debug.log", "ignored\n");
  fs::remove(root() / "repo" / "typed.txt");
  fs::create_symlink("keep.txt", root() / "repo" / "typed.txt");

  auto got = scan(repo());
  std::map<std::string, VcsStatusEntry> by_path;
  // Renames are listed under the old path, so the lookups below use "moved.txt", not
  // "moved-to.txt".
  for (const auto& e : got) by_path[e.path] = e;
  EXPECT_EQ(by_path.count("debug.log"), 0u);
  EXPECT_EQ(by_path.count("typed.txt"), 0u);  // a type change alone is left out
  // A missing path makes operator[] insert a default entry, whose empty path fails the comparison.
  // The count checks come first because such lookups add keys.
  EXPECT_EQ(by_path["mod.txt"], entry("mod.txt", std::nullopt, 'M'));
  EXPECT_EQ(by_path["gone.txt"], entry("gone.txt", std::nullopt, 'D'));
  EXPECT_EQ(by_path["moved.txt"], entry("moved.txt", std::nullopt, 'R'));
  EXPECT_EQ(by_path["staged-moved.txt"], entry("staged-moved.txt", 'R', std::nullopt));
  // Renamed and edited in the index at once: the edit wins, giving 'M' where the unedited
  // staged-moved.txt gives 'R'.
  EXPECT_EQ(by_path["edited-move.txt"], entry("edited-move.txt", 'M', std::nullopt));
  EXPECT_EQ(by_path["new/dir/file.txt"], entry("new/dir/file.txt", std::nullopt, '?'));
  // Staged as new, then edited again, so both letters are set.
  EXPECT_EQ(by_path["added.txt"], entry("added.txt", 'A', 'M'));
}

TEST_F(Status, StagedModifiedAndDeletedOnDisk) {
  write("f.txt", "1\n");
  commit_all();
  write("f.txt", "2\n");
  git("add f.txt");
  fs::remove(root() / "repo" / "f.txt");
  // The two letters are independent: HEAD has "1" and the index "2", hence 'M', while the file is
  // gone from disk, hence 'D'.
  EXPECT_EQ(scan(repo()), (std::vector<VcsStatusEntry>{entry("f.txt", 'M', 'D')}));
}

TEST_F(Status, AConflictedFileIsMarked) {
  write("c.txt", "base\n");
  commit_all("base");
  make_conflict("c.txt");
  // A conflict uses the unstaged letter alone, and the staged one stays empty.
  EXPECT_EQ(scan(repo()), (std::vector<VcsStatusEntry>{entry("c.txt", std::nullopt, '!')}));
}

TEST_F(Status, UnbornBranchStagedFilesAreAdded) {
  write("a.txt", "a\n");
  write("b[1].txt", "b\n");
  git("add a.txt");
  // With no commit yet, the staged file still counts as added. The brackets in the second name
  // must be taken literally.
  EXPECT_EQ(scan(repo()), (std::vector<VcsStatusEntry>{entry("a.txt", 'A', std::nullopt),
                                                       entry("b[1].txt", std::nullopt, '?')}));
}

TEST_F(Status, ABareRepositoryFails) {
  fs::path bare = root() / "bare.git";
  fs::create_directories(bare);
  // A bare repository has no work tree to compare with, so the scan must return an error with some
  // text, not an empty list.
  git("init -q --bare .", bare);
  auto result = vcs_status_scan(bare.string());
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace qor::vcs
