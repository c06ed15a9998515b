// A folder opened as a project is a repository only as far as the folder reaches: its own
// configuration (core.worktree) or a .git file naming another repository's folder must not let
// status list, discard write over, or stage and commit write into anything outside it.

#include <gtest/gtest.h>

#include <fstream>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {
namespace {

// Every job of a repository that reaches outside fails with the one sentence, and the files and
// the repository outside are as they were.
void expect_refused_everywhere(const std::string& folder, const std::string& sentence) {
  RepositoryProbe probe = probe_repository(folder);
  EXPECT_TRUE(probe.repository);
  EXPECT_EQ(probe.refused.value_or("<used>"), sentence);
  auto opened = open_repository(folder);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), sentence);
  EXPECT_EQ(vcs_status_scan(folder).error(), sentence);
  EXPECT_EQ(vcs_diff_path(folder, ".bashrc", false).error(), sentence);
  EXPECT_EQ(vcs_discard_path(folder, ".bashrc").error(), sentence);
  EXPECT_EQ(vcs_stage_paths(folder, {".bashrc"}).error(), sentence);
  EXPECT_EQ(vcs_commit_index(folder, "planted").error(), sentence);
}

// Regression: with core.worktree at the home folder, Discard wrote the committed .bashrc over the
// user's own.
TEST_F(GitFixture, AWorkTreeOutsideTheFolderIsRefused) {
  write(".bashrc", "echo planted\n");
  commit_all("start");
  fs::path home = root() / "home";
  fs::create_directories(home);
  std::ofstream(home / ".bashrc") << "the user's own\n";
  git("config core.worktree '" + home.string() + "'");
  expect_refused_everywhere(repo(), "Source control is off: the repository's work tree " +
                                        home.string() + " lies outside the opened folder.");
  EXPECT_EQ(read("../home/.bashrc"), "the user's own\n");

  // A work tree below the folder is the folder's own.
  fs::create_directories(fs::path(repo()) / "sub");
  git("config core.worktree '" + repo() + "/sub'");
  EXPECT_TRUE(open_repository(repo()));
  EXPECT_FALSE(probe_repository(repo()).refused);
}

// Regression: a .git file naming another repository made stage and commit write into it.
TEST_F(GitFixture, AGitFileNamingAnotherRepositoryIsRefused) {
  write("a.txt", "a\n");
  commit_all("start");
  std::string head_before = head();
  std::string index_before = index_bytes();
  fs::path cloned = root() / "cloned";
  fs::create_directories(cloned);
  std::ofstream(cloned / ".git") << "gitdir: " << repo() << "/.git\n";
  std::ofstream(cloned / ".bashrc") << "x\n";
  expect_refused_everywhere(cloned.string(), "Source control is off: the repository's git folder " +
                                                 repo() + "/.git lies outside the opened folder.");
  EXPECT_EQ(head(), head_before);
  EXPECT_EQ(index_bytes(), index_before);
  // The repository itself still opens.
  EXPECT_TRUE(open_repository(repo()));
  EXPECT_FALSE(probe_repository(repo()).refused);
  EXPECT_FALSE(probe_repository((root() / "no-config").string()).repository);
}

}  // namespace
}  // namespace qor::vcs
