#include "qor/search/file_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "qor/testing/temp_tree.h"

namespace qor::search {
namespace {

using qor::testing::TempTree;

std::optional<std::int64_t> score(std::string_view query, std::string_view path) {
  return score_path(lower_query(query), path);
}

TEST(ScorePathTest, Table) {
  struct Case {
    const char* query;
    const char* path;
    std::optional<std::int64_t> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"main", "src/main.rs", 38},
           {"main", "lib/domain.rs", 33},
           {"mr", "src/main.rs", 7},
           {"nm", "src/main.rs", std::nullopt},
           {"MAIN", "src/main.rs", 38},  // the query is lower-cased
           {"main", "SRC/MAIN.RS", 38},  // and so is the path
           {"", "anything", 0},
           {"a", "", std::nullopt},
           {"ab", "a_b", 12},         // start 1 + 5, after "_" 1 + 5 more
           {"x", "x", 6},             // start of path: 1 + 5, nothing after it
           {"x", "abcdefx", 1},       // (7 - 6) / 3 rounds down to 0
           {"a", "abcdefgh", 6 - 2},  // a third of the 8 characters from the match
           {"z", "abcdefghz", 1},
           {"é", "café.txt", 1 - 1},  // whole characters, never below 0
           {"É", "CAFÉ", 1},
       }) {
    EXPECT_EQ(score(c.query, c.path), c.expected) << c.query << " on " << c.path;
  }
}

TEST(FileNameIndexTest, BuildsQueriesAndAppliesBatches) {
  TempTree tree;
  tree.write("src/main.rs", "");
  tree.write("lib/domain.rs", "");
  tree.write(".github/workflows/ci.yml", "");
  tree.write(".env", "");
  tree.write("node_modules/pkg/index.js", "");
  tree.write(".git/config", "");
  FileNameIndex index;
  index.build(tree.path().string(), index.begin_build(tree.path().string()));
  EXPECT_FALSE(index.indexing());
  EXPECT_EQ(index.count(), 5u);

  EXPECT_EQ(index.query("main", 10), (std::vector<std::string>{"src/main.rs", "lib/domain.rs"}));
  EXPECT_EQ(index.query("ci", 10).front(), ".github/workflows/ci.yml");
  EXPECT_EQ(index.query("", 100).size(), 5u);
  EXPECT_EQ(index.query("", 2).size(), 2u);
  EXPECT_TRUE(index.query("main", 0).empty());
  EXPECT_TRUE(index.query("zzz", 10).empty());

  // A rename arrives as the old and the new path; a new folder brings none of its files.
  std::string root = tree.path().string();
  std::filesystem::rename(tree.path() / "src/main.rs", tree.path() / "src/entry.rs");
  tree.write("newdir/inside.txt", "");
  index.apply_changes(root, {root + "/src/main.rs", root + "/src/entry.rs", root + "/newdir",
                             "/elsewhere/file.txt"});
  EXPECT_TRUE(index.query("src/main", 10).empty());
  EXPECT_EQ(index.query("entry", 10), std::vector<std::string>{"src/entry.rs"});
  EXPECT_TRUE(index.query("inside", 10).empty());
  EXPECT_EQ(index.count(), 5u);
}

TEST(FileNameIndexTest, BatchAddsAFileTheIgnoreRulesLeftOut) {
  TempTree tree;
  tree.write(".ignore", "*.log\n");
  tree.write("a.log", "");
  FileNameIndex index;
  index.build(tree.path().string(), index.begin_build(tree.path().string()));
  EXPECT_TRUE(index.query("a.log", 10).empty());
  index.apply_changes(tree.path().string(), {tree.path().string() + "/a.log"});
  EXPECT_EQ(index.query("a.log", 10), std::vector<std::string>{"a.log"});
}

// Regression: a folder opened while the previous folder's build ran ended up with the previous
// folder's paths.
TEST(FileNameIndexTest, OnlyTheLatestBuildSwapsIn) {
  TempTree first, second;
  first.write("old.txt", "");
  second.write("new.txt", "");
  FileNameIndex index;
  std::uint64_t old_build = index.begin_build(first.path().string());
  std::uint64_t new_build = index.begin_build(second.path().string());
  index.build(second.path().string(), new_build);
  index.build(first.path().string(), old_build);  // finishes last, but is stale
  EXPECT_EQ(index.query("", 10), std::vector<std::string>{"new.txt"});
  EXPECT_FALSE(index.indexing());

  std::uint64_t pending = index.begin_build(first.path().string());
  index.build(first.path().string(), old_build);
  EXPECT_TRUE(index.indexing()) << "a stale build must not clear the flag of the running one";
  index.build(first.path().string(), pending);
  EXPECT_FALSE(index.indexing());
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Regression: just after another folder was opened, queries answered with the previous folder's
// paths (relative to a folder they do not lie in) until the new folder's build swapped in.
TEST(FileNameIndexTest, AnswersOnlyFromPathsOfTheFolderOfTheLatestBuild) {
  TempTree first, second;
  first.write("old.txt", "");
  second.write("new.txt", "");
  const std::string a = first.path().string();
  const std::string b = second.path().string();
  FileNameIndex index;
  std::uint64_t opening = index.begin_build(a);
  EXPECT_TRUE(index.indexing());  // the first folder ever opened: nothing yet
  EXPECT_EQ(index.count(), 0u);
  index.build(a, opening);
  ASSERT_EQ(index.query("", 10), std::vector<std::string>{"old.txt"});

  std::uint64_t switching = index.begin_build(b);
  // While the second folder is walked, the index looks as it did for the first folder ever.
  EXPECT_TRUE(index.indexing());
  EXPECT_EQ(index.count(), 0u);
  EXPECT_TRUE(index.query("old", 10).empty());
  EXPECT_TRUE(index.query("", 10).empty());
  // Batches of either folder meanwhile never show the other folder's paths.
  second.write("batch.txt", "");
  first.write("late.txt", "");
  index.apply_changes(b, {b + "/batch.txt"});
  index.apply_changes(a, {a + "/late.txt"});
  EXPECT_TRUE(index.query("", 10).empty());

  index.build(b, switching);
  EXPECT_FALSE(index.indexing());
  EXPECT_EQ(sorted(index.query("", 10)), (std::vector<std::string>{"batch.txt", "new.txt"}));
  index.apply_changes(a, {a + "/late.txt", a + "/old.txt"});  // the first folder's last batch
  EXPECT_EQ(sorted(index.query("", 10)), (std::vector<std::string>{"batch.txt", "new.txt"}));
  EXPECT_EQ(index.count(), 2u);

  // Walking the open folder again keeps its answers until the new walk swaps in.
  std::uint64_t again = index.begin_build(b);
  EXPECT_EQ(index.count(), 2u);
  EXPECT_EQ(index.query("new", 10), std::vector<std::string>{"new.txt"});
  index.build(b, again);
}

TEST(FileNameIndexTest, StartBuildRunsOnItsOwnThread) {
  TempTree tree;
  tree.write("a/b.txt", "");
  FileNameIndex index;
  ASSERT_TRUE(index.start_build(tree.path().string()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((index.indexing() || index.count() == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(index.query("b", 10), std::vector<std::string>{"a/b.txt"});
}

TEST(RelativeBelowTest, Table) {
  struct Case {
    const char* folder;
    const char* path;
    std::optional<std::string_view> expected;
  };
  for (const Case& c : std::vector<Case>{{"/w/app", "/w/app/src/a.ts", "src/a.ts"},
                                         {"/w/app/", "/w/app/src", "src"},
                                         {"/w/app", "/w/app", std::nullopt},
                                         {"/w/app", "/w/apple/x", std::nullopt},
                                         {"/w/app", "/w/app\\x", std::nullopt},
                                         {"/", "/etc/hosts", "etc/hosts"}}) {
    EXPECT_EQ(relative_below(c.folder, c.path), c.expected) << c.folder << " " << c.path;
  }
}

}  // namespace
}  // namespace qor::search
