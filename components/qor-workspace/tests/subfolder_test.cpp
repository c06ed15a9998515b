/*
 * Checks folder_inside, which turns a path into the canonical folder it names when that is the
 * root or lies below it, and otherwise gives no value and a sentence in the error string. One
 * table covers links, a sibling with a similar name, a file and a missing path.
 */
#include "qor/workspace/subfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::workspace {
namespace {

namespace fs = std::filesystem;

TEST(FolderInsideTest, TakesOnlyFoldersWithinTheRootByWholeNames) {
  qor::testing::TempTree tree;
  tree.write("ws/src/a.ts", "x");
  tree.mkdir("ws-other/src");
  tree.mkdir("outside");
  // Results are canonical, so the expected paths must be too; with a temporary folder reached
  // through a link, the plain strings would not match.
  const std::string top = fs::canonical(tree.path()).string();
  const std::string root = top + "/ws";
  fs::create_directory_symlink(top + "/outside", root + "/out");
  fs::create_directory_symlink(top + "/ws/src", root + "/src-link");

  struct Case {
    std::string path;
    std::string folder;  // "" when refused
    std::string sentence = "";
  };
  for (const Case& c : std::vector<Case>{
           {root, root},
           {root + "/src/../src", root + "/src"},
           {root + "/src-link", root + "/src"},  // a link that stays inside
           {root + "/out", "", "Path is outside the workspace"},
           // A sibling sharing the root's name as a prefix is not inside it.
           {top + "/ws-other/src", "", "Path is outside the workspace"},
           {top, "", "Path is outside the workspace"},
           {root + "/src/a.ts", "", "Not a directory: " + root + "/src/a.ts"},
           {root + "/nope", "", root + "/nope: No such file or directory (os error 2)"},
       }) {
    std::string error;
    std::optional<std::string> folder = folder_inside(root, c.path, &error);
    if (c.folder.empty()) {
      EXPECT_FALSE(folder) << c.path;
      EXPECT_EQ(error, c.sentence) << c.path;
    } else {
      EXPECT_EQ(folder, c.folder) << c.path << ": " << error;
    }
  }

  std::string error;
  EXPECT_EQ(folder_inside("/", root, &error), root) << error;  // "/" holds every folder
  // Here the root is missing, and the sentence has no path in front, unlike the row for a missing
  // folder.
  EXPECT_FALSE(folder_inside(top + "/gone", root, &error));
  EXPECT_EQ(error, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qor::workspace
