/*
 * Checks the line diff between two texts, the list of changes a mirror would bring into a project,
 * and the reading of one mirror file by its relative path. The diff tests work on generated texts
 * in memory. The other two build small trees on disk, with links and FIFOs placed where following
 * or opening them would give a wrong result or block the test.
 */
#include "qor/mirror/diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qor/testing/temp_tree.h"

namespace qor::mirror {
namespace {

namespace fs = std::filesystem;

// Lines are numbered from 1, so the default of 0 replaces nothing.
std::string numbered(int count, int replaced = 0, std::string_view with = "") {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    out += i == replaced ? std::string(with) : "line " + std::to_string(i);
    out += "\n";
  }
  return out;
}

TEST(LineDiff, ContextGapsAndCounts) {
  MirrorDiff d = mirror_line_diff(numbered(20), numbered(20, 11, "changed"));
  EXPECT_EQ(d.diff,
            "\xe2\x80\xa6\n line 8\n line 9\n line 10\n-line 11\n+changed\n line 12\n line 13\n"
            " line 14\n\xe2\x80\xa6\n");
  EXPECT_EQ(d.added, 1u);
  EXPECT_EQ(d.removed, 1u);
  EXPECT_FALSE(d.summarised);

  // A change on the first line has nothing before it, so no ellipsis opens the diff.
  MirrorDiff first = mirror_line_diff(numbered(10), numbered(10, 1, "new"));
  EXPECT_TRUE(first.diff.starts_with("-line 1\n+new\n"));

  // Neither the kind of line ending nor a missing final newline counts as a difference.
  MirrorDiff ends = mirror_line_diff("a\r\nb", "a\nb\n");
  EXPECT_EQ(ends, MirrorDiff{});
}

TEST(LineDiff, TheSizeNoteAboveFourThousandLines) {
  // The limit applies to each side by itself: 4000 lines on both are still compared, although they
  // add up to 8000. With 4001 on one side the text is a note and the counts stay 0.
  EXPECT_FALSE(mirror_line_diff(numbered(4000), numbered(4000, 5, "x")).summarised);
  MirrorDiff big = mirror_line_diff("", numbered(4001));
  EXPECT_EQ(big.diff, "(too large to diff here: 0 lines in the project, 4001 in the mirror)");
  EXPECT_TRUE(big.summarised);
  EXPECT_EQ(big.added, 0u);
  MirrorDiff only = mirror_line_diff("", "a\nb\n");
  EXPECT_EQ(only.diff, "+a\n+b\n");
  EXPECT_EQ(only.added, 2u);
}

TEST(PullPreview, ChangedAndOnlyInMirrorSortedWithoutDocumentsLinksOrSessions) {
  testing::TempTree tree;
  fs::path project = tree.mkdir("p");
  fs::path dest = tree.mkdir("m");
  tree.write("p/same.txt", "x\n");
  tree.write("m/same.txt", "x\n");
  tree.write("p/b/edit.md", "old\n");
  tree.write("m/b/edit.md", "new\n");
  tree.write("m/extra.txt", "e\n");
  // The lone byte 0xE9 is not valid UTF-8, so the project side does not count as text to compare
  // and the file is listed as if only the mirror had it.
  tree.write("p/latin.txt", "caf\xe9");
  tree.write("m/latin.txt", "cafe");
  tree.write("m/Deck.PPTX", "zip");
  tree.write("m/_sessions/n.md", "note");
  // Only a _sessions folder at the top of the mirror is left out; this deeper one is listed.
  tree.write("m/b/_sessions/n.md", "deeper");
  fs::create_symlink(tree.path() / "p/same.txt", dest / "link.txt");
  // The project side is never read through a link, nor from a FIFO (which would hold the read).
  tree.write("outside.txt", "x\n");
  fs::create_symlink(tree.path() / "outside.txt", project / "linked.txt");
  tree.write("m/linked.txt", "x\n");
  ASSERT_EQ(::mkfifo((project / "pipe.txt").c_str(), 0600), 0);
  tree.write("m/pipe.txt", "p\n");
  std::vector<MirrorChange> changes = mirror_pull_changes(dest, project);
  std::vector<std::string> seen;
  for (const auto& c : changes) seen.push_back(c.rel + ":" + c.kind);
  // Missing from the list are the equal file, the document (whose upper-case ending still counts),
  // the top-level session note and the link inside the mirror. linked.txt is listed despite equal
  // text, since the project's link is not followed.
  EXPECT_EQ(seen, (std::vector<std::string>{"b/_sessions/n.md:onlyInMirror", "b/edit.md:changed",
                                            "extra.txt:onlyInMirror", "latin.txt:onlyInMirror",
                                            "linked.txt:onlyInMirror", "pipe.txt:onlyInMirror"}));
  // Compared as text, so the order of the keys matters too; it is not alphabetical.
  EXPECT_EQ(
      changes_json({changes[1]}),
      R"([{"rel":"b/edit.md","kind":"changed","diff":"-old\n+new\n","added":1,"removed":1,"summarised":false}])");
}

TEST(PullRead, RelativeInsideTheMirrorOnly) {
  testing::TempTree tree;
  fs::path dest = tree.mkdir("m");
  tree.write("m/a.txt", "text");
  tree.write("secret.txt", "outside");
  fs::create_symlink(tree.path() / "secret.txt", dest / "out.txt");
  EXPECT_EQ(mirror_pull_read(dest, "a.txt").value(), "text");
  // Two dots are refused wherever they stand, even inside a name as in "x..y". Backslashes,
  // absolute paths and the empty path fail with the same message.
  for (std::string_view bad : {"a/../b", "x..y", "/etc/passwd", "a\\b", ""}) {
    EXPECT_EQ(mirror_pull_read(dest, bad).error(),
              "not a mirror-relative path: " + std::string(bad));
  }
  // The name itself is acceptable here; it is refused because the link leads out of the mirror.
  EXPECT_EQ(mirror_pull_read(dest, "out.txt").error(), "path escapes the mirror: out.txt");
  EXPECT_EQ(mirror_pull_read(dest, "missing.txt").error(), "No such file or directory");
  ASSERT_EQ(::mkfifo((dest / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(mirror_pull_read(dest, "pipe.txt").error(), "not a file in the mirror: pipe.txt");
}

}  // namespace
}  // namespace qor::mirror
