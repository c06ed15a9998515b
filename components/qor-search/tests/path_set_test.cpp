/*
 * Drives PathSet and a std::set through the same seeded run of adds and removals and demands equal
 * answers at each step, then pins down which path sits at which position after a removal. Contents
 * are compared through listed(), which reads the set by position.
 */
#include "path_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace qor::search {
namespace {

// The set's paths, position by position.
std::multiset<std::string> listed(const PathSet& set) {
  // A multiset keeps repeats, so a path stored at two positions makes the comparison fail instead
  // of vanishing.
  std::multiset<std::string> paths;
  for (std::size_t i = 0; i < set.size(); ++i) paths.emplace(set.at(i));
  return paths;
}

TEST(PathSetTest, AgreesWithAPlainSetThroughAddsAndRemovals) {
  // Few distinct paths for many operations: runs of probes collide, removals shift them back and
  // the buffer is compacted several times along the way.
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i) {
    names.push_back("src/module-" + std::to_string(i % 37) + "/file-" + std::to_string(i) + ".cc");
  }
  names.push_back("");
  names.push_back("a");
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  PathSet set;
  std::set<std::string> model;
  for (int step = 0; step < 40000; ++step) {
    const std::string& name = names[pick(random)];
    // One step in three removes, so about two thirds of the 702 names are present once the run
    // settles.
    if (random() % 3 == 0) {
      ASSERT_EQ(set.erase(name), model.erase(name) == 1) << name;
    } else {
      ASSERT_EQ(set.insert(name), model.insert(name).second) << name;
    }
    if (step % 4000 == 0) {
      set.shrink_to_fit();
      ASSERT_EQ(listed(set), std::multiset<std::string>(model.begin(), model.end()));
    }
  }
  ASSERT_EQ(set.size(), model.size());
  for (const std::string& name : names) {
    EXPECT_EQ(set.contains(name), model.count(name) == 1) << name;
  }
  EXPECT_EQ(listed(set), std::multiset<std::string>(model.begin(), model.end()));
}

TEST(PathSetTest, KeepsTheOrderPathsCameInAndFillsARemovedPlaceWithTheLast) {
  PathSet set;
  for (const char* path : {"a", "b", "c", "d"}) ASSERT_TRUE(set.insert(path));
  EXPECT_FALSE(set.insert("b"));
  // Removing "b" from a b c d moves the last path into position 1, giving a d c.
  EXPECT_TRUE(set.erase("b"));
  EXPECT_FALSE(set.erase("b"));
  EXPECT_FALSE(set.contains("b"));
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.at(0), "a");
  EXPECT_EQ(set.at(1), "d");
  EXPECT_EQ(set.at(2), "c");
  EXPECT_FALSE(PathSet().erase("a"));
  EXPECT_FALSE(PathSet().contains("a"));
}

}  // namespace
}  // namespace qor::search
