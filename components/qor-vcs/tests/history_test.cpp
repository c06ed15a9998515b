#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using History = GitFixture;

std::string branch_text(const std::string& repo) {
  auto info = vcs_branch_info(repo);
  return info ? branch_json(info.value()) : "!" + info.error();
}

TEST_F(History, LogIsNewestFirstWithinTheLimit) {
  EXPECT_EQ(vcs_log_walk(repo(), 20).value().size(), 0u);  // unborn
  write("a.txt", "1\n");
  commit_all("first");
  write("a.txt", "2\n");
  commit_all("second line one\nsecond line two\n\nbody");
  write("a.txt", "3\n");
  commit_all("third");
  auto log = vcs_log_walk(repo(), 5);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log.value().size(), 3u);
  EXPECT_EQ(log.value()[0].message, "third");
  EXPECT_EQ(log.value()[1].message, "second line one second line two");
  EXPECT_EQ(log.value()[0].hash, head());
  EXPECT_EQ(log.value()[0].short_hash, head().substr(0, 7));
  EXPECT_EQ(log.value()[0].author, "Ada Tester");
  EXPECT_EQ(log.value()[0].timestamp, 1700000003u);
  EXPECT_EQ(vcs_log_walk(repo(), 0).value().size(), 0u);
  EXPECT_EQ(vcs_log_walk(repo(), 2).value().size(), 2u);
  sh("GIT_COMMITTER_DATE='1800000000 +0000' git commit -q --allow-empty --allow-empty-message -m "
     "''");
  EXPECT_EQ(vcs_log_walk(repo(), 1).value()[0].message, "");
  EXPECT_EQ(log_json({VcsCommitEntry{"h", "s", "m", "a", 7}}),
            R"([{"hash":"h","shortHash":"s","message":"m","author":"a","timestamp":7}])");
}

TEST_F(History, BranchNamesUnbornDetachedAndUpstreams) {
  EXPECT_EQ(branch_text(repo()), R"({"name":"HEAD","upstream":null,"ahead":0,"behind":0})");
  write("a.txt", "1\n");
  commit_all("base");
  EXPECT_EQ(branch_text(repo()), R"({"name":"main","upstream":null,"ahead":0,"behind":0})");

  // An upstream two behind and one ahead of it.
  fs::path remote = root() / "remote.git";
  fs::create_directories(remote);
  git("init -q --bare .", remote);
  git("remote add origin '" + remote.string() + "'");
  git("push -q origin main");
  git("branch -q --set-upstream-to=origin/main");
  std::string base = head();
  write("b.txt", "local\n");
  commit_all("local one");
  write("b.txt", "local two\n");
  commit_all("local two");
  git("checkout -q -b side " + base);
  write("c.txt", "remote\n");
  commit_all("remote one");
  git("push -q -f origin side:main");
  git("checkout -q main");
  git("fetch -q origin");
  EXPECT_EQ(branch_text(repo()),
            R"({"name":"main","upstream":"origin/main","ahead":2,"behind":1})");

  // Configured but never fetched.
  git("checkout -q -b lonely");
  git("config branch.lonely.remote origin");
  git("config branch.lonely.merge refs/heads/lonely");
  EXPECT_EQ(branch_text(repo()), R"({"name":"lonely","upstream":null,"ahead":0,"behind":0})");

  git("checkout -q --detach " + base);
  EXPECT_EQ(branch_text(repo()),
            R"({"name":")" + base.substr(0, 7) + R"(","upstream":null,"ahead":0,"behind":0})");
}

}  // namespace
}  // namespace qor::vcs
