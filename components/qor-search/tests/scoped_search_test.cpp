#include "qor/search/scoped_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::search {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

TEST(QueryInsideTest, KeepsToTheSessionsRootAndShowsPathsRelativeToIt) {
  qor::testing::TempTree tree;
  tree.write("ws/app/main.cpp", "");
  tree.write("ws/app/main.h", "");
  tree.write("ws/lib/main_util.cpp", "");
  tree.write("ws/README.md", "");
  tree.write("other/main.go", "");
  const fs::path top = fs::canonical(tree.path());
  const fs::path folder = top / "ws";
  FileNameIndex index;
  index.build(folder.string(), index.begin_build(folder.string()));

  struct Case {
    fs::path root;
    std::size_t limit;
    std::vector<std::string> paths;  // in any order
  };
  for (const Case& c : std::vector<Case>{
           {folder, 50, {"app/main.cpp", "app/main.h", "lib/main_util.cpp"}},
           {folder / "app", 50, {"main.cpp", "main.h"}},
           {top, 50, {"ws/app/main.cpp", "ws/app/main.h", "ws/lib/main_util.cpp"}},
           {top / "other", 50, {}},  // beside the indexed folder: none of its files
           {top / "ws-other", 50, {}},
       }) {
    EXPECT_THAT(query_inside(index, folder, c.root, "main", c.limit),
                UnorderedElementsAreArray(c.paths))
        << c.root;
  }
  EXPECT_EQ(query_inside(index, folder, folder, "main", 2).size(), 2u);
  EXPECT_TRUE(query_inside(index, folder, folder, "zzz", 50).empty());
  // The limit counts what the root sees, not what the index scored: app's files score above
  // lib/main_util.cpp, so taking only the best one and filtering it would leave lib none.
  EXPECT_EQ(query_inside(index, folder, folder / "app", "main", 1).size(), 1u);
  EXPECT_EQ(query_inside(index, folder, folder / "lib", "main", 1),
            std::vector<std::string>{"main_util.cpp"});

  // The open folder as the user named it, through a link: made canonical before comparing.
  fs::create_directory_symlink(folder, top / "ws-link");
  EXPECT_THAT(query_inside(index, top / "ws-link", folder / "app", "main", 50),
              UnorderedElementsAre("main.cpp", "main.h"));
}

TEST(SearchContentInsideTest, ShowsHitsRelativeToTheRoot) {
  qor::testing::TempTree tree;
  tree.write("src/a.txt", "one needle\n");
  const fs::path root = fs::canonical(tree.path());
  auto result = search_content_inside(root, "needle", SearchOptions{});
  ASSERT_TRUE(std::holds_alternative<std::vector<ContentMatch>>(result));
  const auto& hits = std::get<std::vector<ContentMatch>>(result);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "src/a.txt");
  EXPECT_EQ(hits[0].line, 1u);
  EXPECT_EQ(hits[0].column, 5u);

  SearchOptions regex;
  regex.use_regex = true;
  auto bad = search_content_inside(root, "(unclosed", regex);
  EXPECT_TRUE(std::holds_alternative<std::string>(bad));
}

}  // namespace
}  // namespace qor::search
