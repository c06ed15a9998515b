/*
 * Checks the text and counters context_render_map produces from hand-made entries, without
 * touching a disk. One test pins the layout exactly, the other drives the folder limit and the
 * line budget to their cut-off points.
 */
#include "qor/context/map.h"

#include <gtest/gtest.h>

namespace qor::context {
namespace {

ScanEntry dir(std::string rel, std::uint64_t depth, bool not_descended = false) {
  return {std::move(rel), 0, depth, true, not_descended};
}
ScanEntry file(std::string rel, std::uint64_t depth) {
  return {std::move(rel), 1, depth, false, false};
}

// The entries are given out of order on purpose: the expected text has folders before files and
// "a.txt" before "B.txt", so the renderer must sort, and without regard to case.
TEST(RenderMapTest, LayoutGolden) {
  std::vector<ScanEntry> entries = {
      file("B.txt", 0),       file("a.txt", 0), dir("z", 0),
      dir("empty", 0),        dir("src", 0),    dir("src/deep", 1, true),
      file("src/main.rs", 1), file("z/q.md", 1)};
  WorkspaceMap map = context_render_map("app", entries, 250, 24);
  EXPECT_EQ(map.text,
            "app/\n"
            "  empty/\n"
            "  src/\n"
            "    deep/ \xe2\x80\xa6\n"
            "    main.rs\n"
            "  z/\n"
            "    q.md\n"
            "  a.txt\n"
            "  B.txt");
  EXPECT_EQ(map.lines, 9u);
  EXPECT_EQ(map.omitted, 0u);
  EXPECT_FALSE(map.ran_out);

  WorkspaceMap empty = context_render_map("app", {}, 250, 24);
  EXPECT_EQ(empty.text, "app/");
  EXPECT_EQ(empty.lines, 1u);
}

TEST(RenderMapTest, FolderLimitAndBudget) {
  std::vector<ScanEntry> entries;
  // Starting at 100 keeps the numbers at three digits, so name order equals number order: f100 to
  // f123 are shown and f124 to f129 are the 6 left out.
  for (int i = 0; i < 30; ++i) entries.push_back(file("f" + std::to_string(100 + i), 0));
  WorkspaceMap limited = context_render_map("w", entries, 250, 24);
  EXPECT_EQ(limited.lines, 26u);  // heading, 24 children, the more-line
  EXPECT_TRUE(limited.text.ends_with("\n  f123\n  \xe2\x80\xa6 6 more"));
  EXPECT_EQ(limited.omitted, 6u);
  EXPECT_FALSE(limited.ran_out);

  // Budget 5: the heading and four entries of d/; d/ had 6 more, the root's last file is not
  // counted (it lies in the folder above the interrupted one).
  std::vector<ScanEntry> nested = {dir("d", 0), file("top.txt", 0)};
  for (int i = 0; i < 9; ++i) nested.push_back(file("d/" + std::to_string(i), 1));
  WorkspaceMap budget = context_render_map("w", nested, 5, 24);
  EXPECT_EQ(budget.text,
            "w/\n  d/\n    0\n    1\n    2\n"
            "\xe2\x80\xa6 6 more not listed (the map ran out of budget)");
  // The notice comes on top of the budget: five lines of map plus one.
  EXPECT_EQ(budget.lines, 6u);
  EXPECT_EQ(budget.omitted, 6u);
  EXPECT_TRUE(budget.ran_out);

  WorkspaceMap whole = context_render_map("w", entries, kUnbounded, kUnbounded);
  EXPECT_EQ(whole.lines, 31u);
}

}  // namespace
}  // namespace qor::context
