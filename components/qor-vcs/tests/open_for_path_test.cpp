/*
 * Tests how a file's path and the opened folder lead to a repository and to the file's path inside
 * it. The first tests fix the normal result, the error sentences and access through a linked
 * folder. The last one lays out links and redirected repositories around an opened subfolder and
 * checks which are refused, and that blame and the diff against HEAD refuse them with the same
 * error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {
namespace {

using OpenForPath = GitFixture;

TEST_F(OpenForPath, FindsTheNearestRepositoryAndTheRelativePath) {
  write("src/x.txt", "x\n");
  auto found = vcs_open_for_path(repo() + "/src/x.txt", repo());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found.value().relative, "src/x.txt");

  fs::path nested = root() / "repo" / "vendor" / "lib";
  fs::create_directories(nested);
  git("init -q .", nested);
  write("vendor/lib/y.txt", "y\n");
  // Both repositories contain y.txt, but the inner one is nearer, so the path is y.txt and not
  // vendor/lib/y.txt.
  auto inner = vcs_open_for_path(nested.string() + "/y.txt", repo());
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner.value().relative, "y.txt");
}

TEST_F(OpenForPath, FailsWithItsFourSentences) {
  EXPECT_EQ(vcs_open_for_path("/", repo()).error(), "/ has no parent directory");
  // The sentence starts with the path as given, so an empty path leaves a leading blank.
  EXPECT_EQ(vcs_open_for_path("", repo()).error(), " has no parent directory");

  fs::path outside = root() / "outside";
  fs::create_directories(outside);
  // f.txt is never created, and root() is the opened folder, so the file counts as inside it and
  // the missing repository is what gets reported.
  std::string lone = (outside / "f.txt").string();
  EXPECT_TRUE(vcs_open_for_path(lone, root().string())
                  .error()
                  .starts_with("no git repository for " + lone + ": "));

  fs::path bare = root() / "bare.git";
  fs::create_directories(bare);
  git("init -q --bare .", bare);
  // The parent of x is the bare repository itself, so a repository is found but has no folder of
  // files to relate x to.
  EXPECT_EQ(vcs_open_for_path((bare / "x").string(), root().string()).error(),
            "bare repository has no working tree");
}

TEST_F(OpenForPath, AProjectReachedThroughALinkedFolderStillMatches) {
  write("src/x.txt", "x\n");
  fs::path link = root() / "linked";
  fs::create_directory_symlink(root() / "repo", link);
  // File and opened folder are both named through the link while the repository lies at the real
  // folder, so comparing the spellings as text would not give src/x.txt.
  auto found = vcs_open_for_path((link / "src" / "x.txt").string(), link.string());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found.value().relative, "src/x.txt");

  // The jobs built on it work the same through the link.
  commit_all("first");
  write("src/x.txt", "x\nmore\n");
  auto hunks = vcs_diff_head_path((link / "src" / "x.txt").string(), link.string());
  ASSERT_TRUE(hunks) << hunks.error();
  EXPECT_EQ(hunks.value().size(), 1u);
  auto blame = vcs_blame_lines((link / "src" / "x.txt").string(), link.string());
  ASSERT_TRUE(blame) << blame.error();
  // HEAD holds one line; the second is only in the folder and is not blamed.
  EXPECT_EQ(blame.value().size(), 1u);
}

TEST_F(OpenForPath, OnlyFilesOfTheOpenedFolderAreLookedAt) {
  write("a.txt", "a\n");
  commit_all("first");
  // The opened folder is repo/work; everything else is somebody else's.
  fs::path work = root() / "repo" / "work";
  write("work/in.txt", "in\n");
  fs::path other = root() / "other";
  fs::create_directories(other);
  git("init -q -b main .", other);
  // The fixture's identity is set only inside repo, so this commit has to bring its own.
  sh("echo secret > notes.txt && git add notes.txt && git -c user.name=O -c "
     "user.email=o@example.invalid commit -q -m other",
     other);
  // By its spelling out/notes.txt lies under work, but following the link leads to other.
  fs::create_directory_symlink(other, work / "out");
  // A repository planted in the folder whose work tree is the folder above it.
  fs::path planted = work / "planted";
  fs::create_directories(planted);
  git("init -q .", planted);
  // The git folder is inside the opened folder, yet the files it would manage are those of repo,
  // one level further up.
  git("config core.worktree '" + repo() + "'", planted);
  // A .git file naming another repository's git folder.
  fs::path pointing = work / "pointing";
  fs::create_directories(pointing);
  // Here the reverse holds: the files are inside, while the git folder they belong to is in other.
  std::ofstream(pointing / ".git") << "gitdir: " << other.string() << "/.git\n";
  std::ofstream(pointing / "notes.txt") << "secret\n";

  // The opened folder is narrower than its repository: work/in.txt is accepted, but a.txt is
  // refused although the same repository tracks it.
  const std::string opened = work.string();
  const std::string off = "Source control is off: the repository's ";
  struct Case {
    std::string path;
    std::string error_start;  // empty: opened
  } cases[] = {
      {work.string() + "/in.txt", ""},  // the repository holding the opened folder
      {repo() + "/a.txt", repo() + "/a.txt is outside the open workspace"},
      {(other / "notes.txt").string(),
       (other / "notes.txt").string() + " is outside the open workspace"},
      {(work / "out" / "notes.txt").string(),
       (work / "out" / "notes.txt").string() + " is outside the open workspace"},
      {"in.txt", "in.txt is outside the open workspace"},
      {(planted / "f.txt").string(), off + "work tree "},
      {(pointing / "notes.txt").string(), off},
  };
  for (const Case& c : cases) {
    auto found = vcs_open_for_path(c.path, opened);
    if (c.error_start.empty()) {
      EXPECT_TRUE(found) << c.path << ": " << found.error();
      // An opened case has no error to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(found) << c.path;
    EXPECT_TRUE(found.error().starts_with(c.error_start)) << c.path << ": " << found.error();
    // The jobs that name a file on disk say the same.
    EXPECT_EQ(vcs_blame_lines(c.path, opened).error(), found.error()) << c.path;
    // Equality with the whole error, not just its start, shows that both jobs report the refusal
    // unchanged.
    EXPECT_EQ(vcs_diff_head_path(c.path, opened).error(), found.error()) << c.path;
  }
}

}  // namespace
}  // namespace qor::vcs
