#pragma once

// Repositories for the version-control tests, built with the git command line under the test's
// own HOME with the system configuration switched off, so nothing of the machine's own git setup
// reaches them. libgit2 is pointed at an empty configuration folder for the same reason.

#include <git2.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "qor/testing/temp_tree.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {

namespace fs = std::filesystem;

class GitFixture : public ::testing::Test {
 public:
  GitFixture() {
    ensure_libgit2();
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
    setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    fs::path empty = tree_.mkdir("no-config");
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
    }
    repo_ = tree_.mkdir("repo");
    git("init -q -b main .");
    git("config user.name 'Ada Tester'");
    git("config user.email ada@example.invalid");
    git("config core.autocrlf false");
  }

  // Runs `git ARGS` in `folder` (the repository by default) and gives its output; a failure fails
  // the test.
  std::string git(const std::string& args, const fs::path& folder = {}) {
    return sh("git " + args, folder);
  }
  std::string sh(const std::string& command, const fs::path& folder = {}) {
    fs::path where = folder.empty() ? repo_ : folder;
    std::string line = "cd '" + where.string() + "' && " + command + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "could not run " << command;
      return "";
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": " << output;
    return output;
  }

  fs::path write(const std::string& relative, const std::string& content) {
    return tree_.write((fs::path("repo") / relative).string(), content);
  }
  std::string read(const std::string& relative) { return tree_.read(repo_ / relative); }
  // Commits everything; each commit is one second after the one before.
  void commit_all(const std::string& message = "commit") {
    git("add -A");
    commit_staged(message);
  }
  void commit_staged(const std::string& message = "commit") {
    std::string date = std::to_string(++clock_) + " +0000";
    sh("GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
       "' git commit -q --allow-empty -m '" + message + "'");
  }
  // Leaves `file` (committed on main) conflicted by a merge of a branch that changed it too.
  void make_conflict(const std::string& file) {
    git("checkout -q -b other");
    write(file, "other\n");
    commit_all("other");
    git("checkout -q main");
    write(file, "main\n");
    commit_all("main");
    sh("git merge -q other >/dev/null 2>&1 || true");
  }
  std::string head() {
    std::string out = git("rev-parse HEAD");
    return out.substr(0, out.find('\n'));
  }
  std::string index_bytes() { return tree_.read(repo_ / ".git" / "index"); }

  const fs::path& root() const { return tree_.path(); }
  std::string repo() const { return repo_.string(); }

 private:
  qor::testing::TempTree tree_;
  fs::path repo_;
  long clock_ = 1700000000;
};

}  // namespace qor::vcs
