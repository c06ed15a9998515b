#include "status_candidates.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using StatusCandidates = GitFixture;

std::optional<std::vector<std::string>> candidates_of(const std::string& repo) {
  auto opened = open_repository(repo);
  EXPECT_TRUE(opened);
  return status_candidates(opened.value().get());
}

void expect_same_as_plain(const std::string& repo) {
  auto fast = vcs_status_scan(repo);
  auto plain = vcs_status_scan_plain(repo);
  ASSERT_TRUE(fast && plain);
  EXPECT_EQ(status_json(fast.value()), status_json(plain.value()));
}

TEST_F(StatusCandidates, HandLibgit2OnlyWhatMayHaveChanged) {
  for (int i = 0; i < 20; ++i) write("src/f" + std::to_string(i) + ".txt", "line\n");
  write("keep/a.txt", "a\n");
  write(".gitignore", "build/\n*.tmp\n");
  commit_all();
  sleep(1);  // the index is then older than every later write
  git("update-index --refresh");
  EXPECT_EQ(candidates_of(repo()), std::vector<std::string>{});
  EXPECT_EQ(vcs_status_scan(repo()).value().size(), 0u);

  write("src/f3.txt", "changed\n");
  write("new/deep/n.txt", "n\n");
  write("build/out/o.txt", "ignored folder\n");
  write("x.tmp", "ignored file\n");
  fs::remove(root() / "repo" / "src" / "f7.txt");
  write("staged.txt", "s\n");
  git("add staged.txt");
  EXPECT_EQ(candidates_of(repo()), (std::vector<std::string>{"new/deep/n.txt", "src/f3.txt",
                                                             "src/f7.txt", "staged.txt", "x.tmp"}));
  expect_same_as_plain(repo());
}

TEST_F(StatusCandidates, AnswerEqualsThePlainCallOnAwkwardTrees) {
  write("a[1].txt", "a\n");
  write("a1.txt", "a\n");
  write("star*.txt", "s\n");
  write("back\\slash.txt", "b\n");
  write("crlf.txt", "x\r\ny\r\n");
  write("exec.sh", "echo\n");
  write("becomes-dir", "f\n");
  write("moved.txt", "a line long enough to be found as a rename\nand more\n");
  fs::create_symlink("a1.txt", root() / "repo" / "link");
  commit_all();
  sleep(1);
  git("update-index --refresh");
  write("a[1].txt", "changed\n");
  write("back\\slash.txt", "changed\n");
  fs::permissions(root() / "repo" / "exec.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::remove(root() / "repo" / "becomes-dir");
  write("becomes-dir/inside.txt", "i\n");
  fs::rename(root() / "repo" / "moved.txt", root() / "repo" / "moved-to.txt");
  fs::remove(root() / "repo" / "link");
  fs::create_symlink("missing", root() / "repo" / "link");
  write("untracked dir/with space/f.txt", "u\n");
  expect_same_as_plain(repo());
  ASSERT_TRUE(candidates_of(repo()));  // the fast pass answered, no fallback
}

TEST_F(StatusCandidates, StepAsideForWhatThePassDoesNotModel) {
  write("c.txt", "base\n");
  commit_all("base");
  fs::path nested = root() / "repo" / "inner";
  fs::create_directories(nested);
  git("init -q .", nested);
  EXPECT_EQ(candidates_of(repo()), std::nullopt);  // a nested repository
  expect_same_as_plain(repo());
  fs::remove_all(nested);

  make_conflict("c.txt");
  EXPECT_EQ(candidates_of(repo()), std::nullopt);  // a conflict
  expect_same_as_plain(repo());
}

// The rest of the program shares the descriptor table: a wide folder must not use it up while
// its subfolders wait to be listed.
TEST_F(StatusCandidates, AWideFolderHoldsFewDescriptors) {
  for (int i = 0; i < 600; ++i) write("wide/d" + std::to_string(i) + "/f.txt", "f\n");
  commit_all();
  auto opened = open_repository(repo());
  ASSERT_TRUE(opened);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;  // of the descriptors open now
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  struct rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto candidates = status_candidates(opened.value().get());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(candidates);  // the fast pass answered within the limit, no fallback
}

}  // namespace
}  // namespace qor::vcs
