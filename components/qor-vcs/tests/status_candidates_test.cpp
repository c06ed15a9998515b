#include "status_candidates.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using StatusCandidates = GitFixture;

std::optional<CandidatePaths> candidates_of(const std::string& repo) {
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

using Paths = std::vector<std::string>;

TEST_F(StatusCandidates, HandLibgit2OnlyWhatMayHaveChanged) {
  for (int i = 0; i < 20; ++i) write("src/f" + std::to_string(i) + ".txt", "line\n");
  write("keep/a.txt", "a\n");
  write(".gitignore", "build/\n*.tmp\n");
  commit_all();
  sleep(1);  // the index is then older than every later write
  git("update-index --refresh");
  auto clean = candidates_of(repo());
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->paths, Paths{});
  EXPECT_EQ(clean->untracked, Paths{});
  EXPECT_EQ(vcs_status_scan(repo()).value().size(), 0u);

  write("src/f3.txt", "changed\n");
  write("new/deep/n.txt", "n\n");
  write("build/out/o.txt", "ignored folder\n");
  write("x.tmp", "ignored file\n");
  fs::remove(root() / "repo" / "src" / "f7.txt");
  write("staged.txt", "s\n");
  git("add staged.txt");
  auto changed = candidates_of(repo());
  ASSERT_TRUE(changed);
  // "x.tmp" matches an ignore pattern, so libgit2 decides on it; "n.txt" is untracked outright.
  EXPECT_EQ(changed->paths, (Paths{"src/f3.txt", "src/f7.txt", "staged.txt", "x.tmp"}));
  EXPECT_EQ(changed->untracked, Paths{"new/deep/n.txt"});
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

  write("sub/.GIT/HEAD", "ref: refs/heads/main\n");  // libgit2 passes over any case of ".git"
  EXPECT_EQ(candidates_of(repo()), std::nullopt);
  expect_same_as_plain(repo());
  fs::remove_all(root() / "repo" / "sub");

  make_conflict("c.txt");
  EXPECT_EQ(candidates_of(repo()), std::nullopt);  // a conflict
  expect_same_as_plain(repo());
}

// Untracked files are listed without libgit2 where no ignore pattern can match them, so every kind
// of pattern must screen out whatever libgit2 ignores: each "hit" file below is ignored by a rule
// of its kind, each "keep" file is not.
TEST_F(StatusCandidates, EveryKindOfIgnorePatternReachesLibgit2) {
  write("tracked.txt", "t\n");
  write("lib/tracked.txt", "t\n");
  commit_all();
  write(".gitignore",
        "*.o\n"
        "/top-only\n"
        "doc/*.html\n"
        "**/cache\n"
        "deep/**/x.log\n"
        "out/\n"
        "lib\n"
        "?.q\n"
        "*.py[cod]\n"
        "[!k]eep-not\n"
        "  lead\n"
        "trail   \n"
        "!keep.o\n"
        "a/b\n");
  write("sub/.gitignore", "inner-*\n/anchored\n");
  write(".git/info/exclude", "excluded-*\n");
  write("home-ignore", "from-home\n");
  git("config core.excludesfile '" + (root() / "repo" / "home-ignore").string() + "'");
  for (const char* file : {"hit.o",
                           "sub/hit.o",
                           "keep.o",
                           "top-only",
                           "sub/top-only",
                           "doc/hit.html",
                           "doc/sub/keep.html",
                           "cache/hit",
                           "a/cache/hit",
                           "deep/x.log",
                           "deep/a/b/x.log",
                           "out/hit",
                           "sub/out/hit",
                           "lib/hit",
                           "z.q",
                           "zz.q",
                           "m.pyc",
                           "m.py",
                           "xeep-not",
                           "keep-not",
                           "  lead",
                           "lead",
                           "trail",
                           "sub/inner-hit",
                           "inner-keep",
                           "sub/anchored",
                           "sub/deeper/anchored",
                           "excluded-hit",
                           "from-home",
                           "a/b",
                           "x/a/b/hit",
                           "plain.txt",
                           "sub/plain.txt"}) {
    write(file, "f\n");
  }
  auto found = candidates_of(repo());
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->untracked.empty());
  for (const std::string& path : found->untracked) {
    EXPECT_EQ(sh("git check-ignore -q --no-index '" + path + "' || echo untracked"), "untracked\n")
        << path;
  }
  expect_same_as_plain(repo());
}

// The screened files join libgit2's entries in its order, and step back into its list wherever it
// may pair one with a tracked file as a rename or with a staged change of the same path.
TEST_F(StatusCandidates, ScreenedFilesMeetLibgit2sEntries) {
  const std::string body = "a line long enough to be found as a rename\nand a second one\n";
  write("a-b", "t\n");
  write("a/m.txt", "t\n");
  write("B", "t\n");
  write("gone.txt", body);
  write("unstaged-later.txt", "u\n");
  commit_all();
  sleep(1);
  git("update-index --refresh");
  for (const char* file : {"a.b", "a0", "a/b", "A", "b", "a/m.txt.new", "\xff-latin.txt"}) {
    write(file, "new\n");
  }
  write("a/m.txt", "changed\n");
  git("add a/m.txt");
  git("rm -q --cached unstaged-later.txt");
  auto found = candidates_of(repo());
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->untracked.empty());
  EXPECT_TRUE(std::find(found->paths.begin(), found->paths.end(), "unstaged-later.txt") !=
              found->paths.end());
  expect_same_as_plain(repo());

  fs::rename(root() / "repo" / "gone.txt", root() / "repo" / "renamed.txt");
  expect_same_as_plain(repo());
  write("renamed.txt", body + "with a line more\n");
  write("B", body);  // a rewrite, from which libgit2 may find a rename too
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
