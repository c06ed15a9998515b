#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <sstream>

#include "blame_incremental.h"
#include "git_fixture.h"
#include "qor/vcs/blame.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using BlameAsGit = GitFixture;

// Each line's commit as `git blame` gives it, with any extra options.
std::vector<std::string> git_blame_commits(GitFixture& fixture, const std::string& file,
                                           const std::string& options = "") {
  std::istringstream out(fixture.git("blame -l -s --root " + options + " HEAD -- " + file));
  std::vector<std::string> commits;
  for (std::string line; std::getline(out, line);) commits.push_back(line.substr(0, 40));
  return commits;
}

std::vector<std::string> our_commits(const std::vector<VcsBlameLine>& lines) {
  std::vector<std::string> commits;
  for (const VcsBlameLine& l : lines) commits.push_back(l.commit);
  return commits;
}

// A block inserted between two equal lines can be placed above or below one of them; which
// placement is taken is what the indent heuristic decides, so `git blame` with and without it
// names different commits for the first and fifth lines.
TEST_F(BlameAsGit, AnswersAsGitBlameWhereTheIndentHeuristicDecides) {
  write("s.py", "x = 1\ndef f():\n    x()\n\nx = 1\n");
  commit_all("first");
  write("s.py", "x = 1\nif a:\n    x()\n\nx = 1\ndef f():\n    x()\n\nx = 1\n");
  commit_all("second");

  std::vector<std::string> expected = git_blame_commits(*this, "s.py");
  ASSERT_NE(expected, git_blame_commits(*this, "s.py", "--no-indent-heuristic"));
  auto lines = vcs_blame_lines(repo() + "/s.py", repo());
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(our_commits(lines.value()), expected);
}

// A commit whose name and subject are Latin-1 bytes with no encoding header, and one that names
// its encoding: both read as `git log` shows them.
TEST_F(BlameAsGit, DecodesNamesAndSummariesThatAreNotUtf8) {
  write("f.txt", "a\n");
  commit_all("first");
  // Each commit adds one line; made by hand, as git's own commit would re-encode the bytes.
  auto commit_by_hand = [this](const std::string& content, const std::string& header) {
    write("f.txt", content);
    git("add f.txt");
    std::string tree = git("write-tree").substr(0, 40);
    std::string id = sh("printf 'tree " + tree + "\\nparent " + head() + "\\n" + header +
                        "' | git hash-object -t commit -w --stdin");
    git("update-ref HEAD " + id.substr(0, 40));
  };
  commit_by_hand("a\nb\n",
                 "author J\\366rg Raw <j@x> 1700000100 +0000\\ncommitter C <c@x> 1700000100 "
                 "+0000\\n\\nr\\351sum\\351\\n");
  commit_by_hand("a\nb\nc\n",
                 "author Fran\\347ois <f@x> 1700000200 +0000\\ncommitter C <c@x> 1700000200 "
                 "+0000\\nencoding ISO-8859-1\\n\\nd\\351j\\340 vu\\n");

  struct Engine {
    const char* name;
    bool with_git;
  };
  for (Engine engine : {Engine{"git", true}, Engine{"libgit2", false}}) {
    std::string saved_path = getenv("PATH");
    if (!engine.with_git) setenv("PATH", (root() / "no-programs").c_str(), 1);
    auto lines = vcs_blame_lines(repo() + "/f.txt", repo());
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(lines) << engine.name << ": " << lines.error();
    ASSERT_EQ(lines.value().size(), 3u) << engine.name;
    EXPECT_EQ(lines.value()[1].author, "Jörg Raw") << engine.name;
    EXPECT_EQ(lines.value()[1].summary, "résumé") << engine.name;
    EXPECT_EQ(lines.value()[1].timestamp, 1700000100) << engine.name;
    EXPECT_EQ(lines.value()[2].author, "François") << engine.name;
    EXPECT_EQ(lines.value()[2].summary, "déjà vu") << engine.name;
  }
}

TEST_F(BlameAsGit, GivesLinesAsFoundAndStopsWhenAsked) {
  std::string content;
  for (int n = 0; n < 30; ++n) {
    content += "line " + std::to_string(n) + "\n";
    write("f.txt", content);
    commit_all("c" + std::to_string(n));
  }
  std::vector<VcsBlameLine> streamed;
  auto whole = vcs_blame_streamed(
      repo() + "/f.txt", repo(),
      [&](const std::vector<VcsBlameLine>& found) {
        streamed.insert(streamed.end(), found.begin(), found.end());
      },
      std::make_shared<BlameStop>());
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole.value().size(), 30u);
  std::map<std::uint32_t, std::string> by_line;
  for (const VcsBlameLine& l : streamed) by_line[l.line] = l.commit;
  ASSERT_EQ(by_line.size(), 30u);
  for (const VcsBlameLine& l : whole.value()) EXPECT_EQ(by_line[l.line], l.commit);

  auto stop = std::make_shared<BlameStop>();
  auto stopped = vcs_blame_streamed(
      repo() + "/f.txt", repo(), [&](const std::vector<VcsBlameLine>&) { stop->stop(); }, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "blame f.txt: stopped");

  auto early = std::make_shared<BlameStop>();
  early->stop();
  auto never = vcs_blame_streamed(repo() + "/f.txt", repo(), {}, early);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "blame f.txt: stopped");
}

// The repository's own configuration names programs for textconv, fsmonitor and external diff;
// none of them runs, and the blame is of the file's real lines.
TEST_F(BlameAsGit, RepositoryConfigurationStartsNoProgram) {
  fs::path marker = root() / "ran";
  std::string program = "sh -c 'touch " + marker.string() + "; echo X'";
  write(".gitattributes", "*.txt diff=conv\n");
  write("f.txt", "one\ntwo\n");
  commit_all("first");
  for (const char* key : {"diff.conv.textconv", "core.fsmonitor", "diff.external"}) {
    git(std::string("config ") + key + " \"" + program + "\"");
  }
  auto lines = vcs_blame_lines(repo() + "/f.txt", repo());
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(lines.value().size(), 2u);
  EXPECT_FALSE(fs::exists(marker));
}

const std::string kA(40, 'a');
const std::string kB(40, 'b');

// Output as git gives it: a commit's details come only the first time the commit is named.
const std::string kIncremental = kA + " 1 3 2\nauthor Ann\nauthor-mail <a@x>\ncommitter-time 7\n" +
                                 "summary sum A\nboundary\nfilename f\n" + kB +
                                 " 1 1 1\nauthor B\\xff\ncommitter-time 9\nsummary b\n" +
                                 "previous " + kA + " f\nfilename f\n" + kA +
                                 " 3 2 1\nfilename f\n";

TEST(IncrementalBlame, ReadsEntriesInPiecesOfAnySize) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kIncremental.size()}) {
    IncrementalBlameReader reader;
    std::vector<VcsBlameLine> lines;
    for (std::size_t at = 0; at < kIncremental.size(); at += piece) {
      ASSERT_TRUE(reader.feed(std::string_view(kIncremental).substr(at, piece), lines));
    }
    EXPECT_TRUE(reader.complete());
    ASSERT_EQ(lines.size(), 4u) << piece;
    EXPECT_EQ(blame_json({lines[0], lines[3]}),
              R"([{"line":3,"commit":")" + kA +
                  R"(","author":"Ann","timestamp":7,"summary":"sum A"},{"line":2,"commit":")" + kA +
                  R"(","author":"Ann","timestamp":7,"summary":"sum A"}])");
    EXPECT_EQ(lines[2].line, 1u);
    EXPECT_EQ(lines[2].author, "B\\xff");
  }
}

TEST(IncrementalBlame, RefusesWhatIsNotItsOutput) {
  const std::vector<std::string> bad_outputs = {"fatal: bad revision\n", kA + " 1 0 1\n",
                                                kA + " 1 x 1\n", "ABC 1 1 1\n"};
  for (const std::string& bad : bad_outputs) {
    IncrementalBlameReader reader;
    std::vector<VcsBlameLine> lines;
    EXPECT_FALSE(reader.feed(bad, lines)) << bad;
  }
  IncrementalBlameReader cut;
  std::vector<VcsBlameLine> lines;
  EXPECT_TRUE(cut.feed(kA + " 1 1 1\nauthor A\n", lines));
  EXPECT_FALSE(cut.complete());
}

}  // namespace
}  // namespace qor::vcs
