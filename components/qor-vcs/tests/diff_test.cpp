/*
 * Tests diffs of the index against HEAD, of the folder against the index, and of the folder
 * against HEAD, as hunks and as JSON. The boolean given to vcs_diff_path picks the staged
 * comparison when true, while vcs_diff_head_path takes a full path and the opened folder. The
 * cases cover context size, line endings, files without text hunks, new files, and how a path
 * selects files.
 */
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/vcs/jobs.h"

namespace qor::vcs {
namespace {

using Diffs = GitFixture;

// A failure becomes its message behind an exclamation mark, so it can never equal the expected
// JSON and the text shows up in the test output.
std::string diff_text(const base::Outcome<std::vector<DiffHunk>>& hunks) {
  return hunks ? diff_hunks_to_json(hunks.value()) : "!" + hunks.error();
}

TEST_F(Diffs, StagedAndUnstagedWithContext) {
  write("f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  commit_all();
  write("f.txt", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n");
  auto unstaged = vcs_diff_path(repo(), "f.txt", false);
  ASSERT_TRUE(unstaged);
  ASSERT_EQ(unstaged.value().size(), 1u);
  const DiffHunk& h = unstaged.value()[0];
  EXPECT_EQ(h.header, "@@ -2,7 +2,7 @@");
  // Six context lines plus one deleted and one added make eight.
  EXPECT_EQ(h.lines.size(), 8u);  // three context lines on each side
  EXPECT_EQ(diff_text(vcs_diff_path(repo(), "f.txt", true)), "[]");

  // The same change with no context lines, against HEAD.
  auto head = vcs_diff_head_path(repo() + "/f.txt", repo());
  EXPECT_EQ(
      diff_text(head),
      R"([{"header":"@@ -5 +5 @@","lines":[{"content":"5","kind":"delete"},)"
      R"({"content":"five","kind":"add"}],"oldStart":5,"oldLines":1,"newStart":5,"newLines":1}])");
  // Staging moves the change from one comparison to the other: folder and index now agree, while
  // index and HEAD differ.
  git("add f.txt");
  EXPECT_EQ(diff_text(vcs_diff_path(repo(), "f.txt", false)), "[]");
  EXPECT_EQ(vcs_diff_path(repo(), "f.txt", true).value().size(), 1u);
}

TEST_F(Diffs, NoNewlineCrlfBinaryAndModeOnly) {
  write("nl.txt", "a\nb");
  write("crlf.txt", "one\r\ntwo\r\n");
  // The length 9 is three control bytes plus the six letters; without it the string would end at
  // the leading NUL and the file would be empty.
  write("bin.dat", std::string("\0\1\2binary", 9));
  write("mode.sh", "echo\n");
  commit_all();
  write("nl.txt", "a\nc");
  write("crlf.txt", "one\r\nTWO\r\n");
  write("bin.dat", std::string("\0\1\3binary", 9));
  fs::permissions(root() / "repo" / "mode.sh", fs::perms::owner_exec, fs::perm_options::add);

  auto nl = vcs_diff_head_path(repo() + "/nl.txt", repo()).value();
  ASSERT_EQ(nl.size(), 1u);
  // Both versions lack a final newline, so each changed line is followed by its own marker:
  // delete, marker, add, marker.
  ASSERT_EQ(nl[0].lines.size(), 4u);
  EXPECT_EQ(nl[0].lines[1].content, "\n\\ No newline at end of file");
  EXPECT_EQ(nl[0].lines[1].kind, "context");
  EXPECT_EQ(nl[0].lines[2].content, "c");
  EXPECT_EQ(nl[0].lines[2].kind, "add");

  auto crlf = vcs_diff_head_path(repo() + "/crlf.txt", repo()).value();
  ASSERT_EQ(crlf.size(), 1u);
  // The carriage return is cut from the content along with the newline, although the stored file
  // keeps it.
  EXPECT_EQ(crlf[0].lines[0].content, "two");
  EXPECT_EQ(crlf[0].lines[1].content, "TWO");

  EXPECT_EQ(diff_text(vcs_diff_path(repo(), "bin.dat", false)), "[]");
  EXPECT_EQ(diff_text(vcs_diff_path(repo(), "mode.sh", false)), "[]");
}

TEST_F(Diffs, UnbornAndUntracked) {
  write("new.txt", "x\ny\n");
  // An untracked file gives an empty list, not an error, even before the first commit.
  EXPECT_EQ(diff_text(vcs_diff_path(repo(), "new.txt", false)), "[]");
  EXPECT_EQ(diff_text(vcs_diff_head_path(repo() + "/new.txt", repo())), "[]");
  git("add new.txt");
  auto staged = vcs_diff_path(repo(), "new.txt", true).value();
  ASSERT_EQ(staged.size(), 1u);
  // A new file has no old side, hence start 0 and count 0; its two lines start at 1 on the new
  // side.
  EXPECT_EQ(staged[0].old_start, 0u);
  EXPECT_EQ(staged[0].old_lines, 0u);
  EXPECT_EQ(staged[0].new_start, 1u);
  EXPECT_EQ(staged[0].new_lines, 2u);
}

TEST_F(Diffs, APathIsANameNotAPattern) {
  write("a[1].txt", "bracket\n");
  write("a1.txt", "plain\n");
  write("dir/x.txt", "x\n");
  write("dir/y.txt", "y\n");
  write("d[1]/z.txt", "z\n");
  commit_all();
  // Each file has one line and gets one replacement, so each changed file adds exactly one hunk
  // and the counts below are counts of selected files.
  for (const char* name : {"a[1].txt", "a1.txt", "dir/x.txt", "dir/y.txt", "d[1]/z.txt"}) {
    write(name, "changed\n");
  }
  // The bracket name selects itself alone, not a1.txt as well.
  EXPECT_EQ(vcs_diff_path(repo(), "a[1].txt", false).value().size(), 1u);
  EXPECT_EQ(vcs_diff_head_path(repo() + "/a[1].txt", repo()).value().size(), 1u);
  // A folder still selects what lies under it, pattern characters or not.
  EXPECT_EQ(vcs_diff_path(repo(), "dir", false).value().size(), 2u);
  EXPECT_EQ(vcs_diff_path(repo(), "d[1]", false).value().size(), 1u);
  // The empty path is the whole working tree.
  EXPECT_EQ(vcs_diff_path(repo(), "", false).value().size(), 5u);
  // A backslash is part of a Linux name: it selects no "src/a.txt".
  write("src/a.txt", "s\n");
  git("add src/a.txt");
  EXPECT_EQ(diff_text(vcs_diff_path(repo(), "src\\a.txt", true)), "[]");
  EXPECT_EQ(vcs_diff_path(repo(), "src/a.txt", true).value().size(), 1u);
  // Paths here are relative to the repository, so a full path matches nothing even though a1.txt
  // has changed.
  EXPECT_EQ(diff_text(vcs_diff_path(repo(), repo() + "/a1.txt", false)), "[]");
  // A NUL inside the path is thrown as an exception, unlike failures returned in the outcome.
  EXPECT_THROW(vcs_diff_path(repo(), std::string("a\0b", 3), false), std::invalid_argument);
}

}  // namespace
}  // namespace qor::vcs
