/*
 * Tests the commit log and the branch summary. Simple histories come from the fixture's commits,
 * whose times rise by a second each. LogOrder builds harder ones from bare commit objects with
 * chosen times and parents, moves main onto them, and compares the walk with what git log prints
 * for the same repository. Further cases remove objects, clone with limited depth and write
 * commits with undecoded bytes, to fix where the list ends and how its text reads.
 */
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/base/utf8.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using History = GitFixture;

// Gives the summary as JSON, or the error behind an exclamation mark, so one string comparison
// covers both outcomes.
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
  // The subject is the whole first paragraph with its lines joined by a blank; the body after the
  // empty line is left out.
  EXPECT_EQ(log.value()[1].message, "second line one second line two");
  EXPECT_EQ(log.value()[0].hash, head());
  EXPECT_EQ(log.value()[0].short_hash, head().substr(0, 7));
  EXPECT_EQ(log.value()[0].author, "Ada Tester");
  // The third commit of this repository, so three seconds past the clock's start.
  EXPECT_EQ(log.value()[0].timestamp, 1700000003u);
  // A limit of 0 means no entries, not an unlimited walk.
  EXPECT_EQ(vcs_log_walk(repo(), 0).value().size(), 0u);
  EXPECT_EQ(vcs_log_walk(repo(), 2).value().size(), 2u);
  sh("GIT_COMMITTER_DATE='1800000000 +0000' git commit -q --allow-empty --allow-empty-message -m "
     "''");
  EXPECT_EQ(vcs_log_walk(repo(), 1).value()[0].message, "");
  // An entry without a history stop leaves that key out of the JSON instead of writing null.
  EXPECT_EQ(log_json({VcsCommitEntry{"h", "s", "m", "a", 7, std::nullopt}}),
            R"([{"hash":"h","shortHash":"s","message":"m","author":"a","timestamp":7}])");
}

// Commits at chosen committer times, merges among them, by `git commit-tree`.
class LogOrder : public GitFixture {
 protected:
  // Writes a commit of the index's present tree and returns its id. It moves no branch, so files
  // must be staged beforehand and the commit stays out of the log until point_head_at makes it
  // reachable.
  std::string commit_at(long time, const std::string& message,
                        const std::vector<std::string>& parents) {
    std::string tree = first_line(git("write-tree"));
    std::string args;
    // The order of the vector becomes the parent order, which sets the first parent of a merge.
    for (const std::string& parent : parents) args += " -p " + parent;
    // The @ makes git read the number as seconds since the epoch; small values such as 900 would
    // otherwise not be taken as a timestamp.
    std::string date = "@" + std::to_string(time) + " +0000";
    return first_line(sh("GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
                         "' git commit-tree " + tree + args + " -m '" + message + "'"));
  }
  // Moves main, and HEAD with it, without touching the index or the files.
  void point_head_at(const std::string& commit) { git("update-ref refs/heads/main " + commit); }
  // Returns only the hashes so they compare directly with git_log(). A failed walk is reported as
  // a test failure here and gives an empty list.
  std::vector<std::string> walked(std::uint64_t limit = 1000) {
    auto log = vcs_log_walk(repo(), limit);
    EXPECT_TRUE(log) << log.error();
    std::vector<std::string> hashes;
    if (log) {
      for (const VcsCommitEntry& entry : log.value()) hashes.push_back(entry.hash);
    }
    return hashes;
  }
  std::vector<std::string> git_log(std::uint64_t limit = 1000) {
    std::vector<std::string> hashes;
    std::string out = git("log --format=%H -n " + std::to_string(limit));
    for (std::size_t at = 0; at < out.size();) {
      // Each hash stands on its own newline-ended line, so the next one begins just past the
      // newline.
      std::size_t end = out.find('\n', at);
      hashes.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return hashes;
  }
  static std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
};

TEST_F(LogOrder, TiesMergesAndClockSkewListAsGitLogDoes) {
  write("a.txt", "a\n");
  git("add -A");
  // Five commits made in one second.
  std::vector<std::string> chain;
  // The first commit has no parent and each later one names the one before. With equal times, the
  // dates alone cannot tell a child from its parent.
  for (int i = 0; i < 5; ++i) {
    chain.push_back(
        commit_at(1000, "c" + std::to_string(i),
                  chain.empty() ? std::vector<std::string>{} : std::vector{chain.back()}));
  }
  // Two branches from the chain's tip, all of one time, then merged, with a second-parent
  // branch whose commits are older than its fork (a skewed clock) and an octopus merge.
  std::string left = commit_at(1000, "left", {chain.back()});
  std::string right = commit_at(1000, "right", {chain.back()});
  // Dated 900 on a parent dated 1000, so this child looks older than its parent.
  std::string right2 = commit_at(900, "right2 skewed", {right});
  std::string merged = commit_at(1000, "merge", {left, right2});
  // Forks from the second commit but carries the latest time, 2000, even later than the merge that
  // will include it.
  std::string side = commit_at(2000, "side", {chain[1]});
  std::string late = commit_at(500, "late but old clock", {merged});
  // Three parents at once, reaching the chain both directly and through the two other lines.
  std::string octopus = commit_at(1000, "octopus", {late, side, chain[2]});
  point_head_at(octopus);
  // Twelve commits are reachable, well under the default limit of 1000, so both lists are
  // complete.
  EXPECT_EQ(walked(), git_log());
  // Small limits cut the list in the middle of ties, where a wrong order would change which
  // commits are returned and not just their places.
  for (std::uint64_t limit : {1u, 3u, 4u, 9u}) EXPECT_EQ(walked(limit), git_log(limit)) << limit;

  point_head_at(chain.back());
  // Moving main back to the chain leaves only the five tied commits reachable, and they must still
  // come child before parent.
  EXPECT_EQ(walked(), (std::vector<std::string>{chain[4], chain[3], chain[2], chain[1], chain[0]}));
}

TEST_F(LogOrder, UnreadableHistoryListsWhatItCanAndSaysWhereItStops) {
  write("a.txt", "a\n");
  git("add -A");
  std::string root = commit_at(100, "root", {});
  std::string middle = commit_at(200, "middle", {root});
  std::string tip = commit_at(300, "tip", {middle});
  point_head_at(tip);
  // A freshly written object is a loose file in a folder named by the first two digits of its id,
  // so deleting that file makes just the root unreadable.
  fs::remove(fs::path(repo()) / ".git" / "objects" / root.substr(0, 2) / root.substr(2));
  auto log = vcs_log_walk(repo(), 20);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log.value().size(), 2u);
  // Two of three commits remain readable. The note sits on middle, whose parent is gone, and not
  // on tip.
  EXPECT_FALSE(log.value()[0].history_stop);
  ASSERT_TRUE(log.value()[1].history_stop);
  // rfind with position 0 only matches at the start, so this checks the beginning and leaves the
  // reason in brackets open.
  EXPECT_EQ(log.value()[1].history_stop->rfind("The history below this commit stops here: its "
                                               "parent " +
                                                   root.substr(0, 7) + " cannot be read (",
                                               0),
            0u)
      << *log.value()[1].history_stop;
  EXPECT_NE(log_json(log.value()).find(R"("timestamp":200,"historyStop":"The history)"),
            std::string::npos);

  // With HEAD's own commit gone there is no entry to carry a note, so the whole call fails.
  fs::remove(fs::path(repo()) / ".git" / "objects" / tip.substr(0, 2) / tip.substr(2));
  auto broken = vcs_log_walk(repo(), 20);
  ASSERT_FALSE(broken);
  EXPECT_EQ(
      broken.error().rfind(
          "The history cannot be read: HEAD's commit " + tip.substr(0, 7) + " is missing (", 0),
      0u)
      << broken.error();
}

TEST_F(LogOrder, ShallowCloneEndsAtItsBoundaryAsGitDoes) {
  for (int i = 0; i < 4; ++i) {
    write("a.txt", std::to_string(i) + "\n");
    commit_all("c" + std::to_string(i));
  }
  fs::path clone = root() / "shallow";
  git("clone -q --depth 2 file://" + repo() + " " + clone.string());
  auto log = vcs_log_walk(clone.string(), 20);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log.value().size(), 2u);
  EXPECT_EQ(log.value()[1].message, "c2");
  // The clone holds c3 and c2. c2 names a parent that is absent here, but a shallow boundary is an
  // expected end and gets no note.
  EXPECT_FALSE(log.value()[1].history_stop);
}

// Names and subjects in bytes that are not UTF-8, as `git log` decodes them.
TEST_F(LogOrder, NamesAndSubjectsThatAreNotUtf8AreDecoded) {
  write("a.txt", "a\n");
  git("add -A");
  std::string tree = first_line(git("write-tree"));
  struct Case {
    std::string header;  // extra header lines
    std::string author;  // raw bytes
    std::string message;
    std::string want_author;
    std::string want_subject;
  };
  const std::vector<Case> cases = {
      // No encoding header, Latin-1 bytes: read as Latin-1.
      {"", "Ren\xe9 Fran\xe7ois", "Caf\xe9 ouvert\n\nbody \xff\n", "Ren\u00e9 Fran\u00e7ois",
       "Caf\u00e9 ouvert"},
      // Valid UTF-8 stays, the subject's lines are joined with their trailing blanks cut.
      {"", "Zo\xc3\xab", "\n\n  first line  \r\nsecond\t\n \nthird\n", "Zo\u00eb",
       "  first line second"},
      // An encoding header decides.
      {"encoding ISO-8859-7\n", "\xc1\xe8\xde\xed\xe1", "\xe3\xe5\xe9\xdc\n",
       "\u0391\u03b8\u03ae\u03bd\u03b1", "\u03b3\u03b5\u03b9\u03ac"},
      // A header naming an unknown encoding falls back to the bytes themselves.
      {"encoding no-such-encoding\n", "Ann", "pl\xe4in\n", "Ann", "pl\u00e4in"},
  };
  for (const Case& c : cases) {
    // A commit object is its header lines, an empty line and the message. Assembling it by hand
    // puts the exact bytes of each case into the author and message; the optional encoding header
    // goes last among the headers.
    std::string object = "tree " + tree + "\nauthor " + c.author +
                         " <a@example.invalid> 1000 +0000\ncommitter C <c@example.invalid> 1000 "
                         "+0000\n" +
                         c.header + "\n" + c.message;
    write("object.bin", object);
    // --literally makes git store the object without checking its format.
    std::string id = first_line(git("hash-object -t commit -w --literally object.bin"));
    point_head_at(id);
    auto log = vcs_log_walk(repo(), 1);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log.value()[0].author, c.want_author) << c.author;
    EXPECT_EQ(log.value()[0].message, c.want_subject) << c.message;
    // The unknown encoding is not compared with git's output; only the table's expectation covers
    // it.
    if (c.header.empty() || c.header.find("ISO") != std::string::npos) {
      // git's own subject, re-encoded to UTF-8 where the bytes are Latin-1 without a header.
      std::string subject =
          sh("git log -1 --format=%s" + std::string(base::utf8_valid(c.message) || !c.header.empty()
                                                        ? ""
                                                        : " | iconv -f latin1 -t utf-8"));
      EXPECT_EQ(subject, c.want_subject + "\n");
    }
  }
}

TEST_F(History, BranchNamesUnbornDetachedAndUpstreams) {
  // Before the first commit the name is HEAD rather than the branch that will be born.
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
  // Publishing side as the remote's main gives origin/main one commit that the local main lacks.
  git("push -q -f origin side:main");
  git("checkout -q main");
  git("fetch -q origin");
  // From the shared base, main has local one and local two, and origin/main has remote one: ahead
  // 2, behind 1.
  EXPECT_EQ(branch_text(repo()),
            R"({"name":"main","upstream":"origin/main","ahead":2,"behind":1})");

  // Configured but never fetched.
  git("checkout -q -b lonely");
  // Written straight into the configuration, so no remote-tracking branch exists for it and the
  // upstream is reported as null.
  git("config branch.lonely.remote origin");
  git("config branch.lonely.merge refs/heads/lonely");
  EXPECT_EQ(branch_text(repo()), R"({"name":"lonely","upstream":null,"ahead":0,"behind":0})");

  // A detached HEAD has no branch name, so the first seven digits of its commit stand in.
  git("checkout -q --detach " + base);
  EXPECT_EQ(branch_text(repo()),
            R"({"name":")" + base.substr(0, 7) + R"(","upstream":null,"ahead":0,"behind":0})");
}

}  // namespace
}  // namespace qor::vcs
