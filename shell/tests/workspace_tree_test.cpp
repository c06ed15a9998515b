/*
 * Builds folder trees on disk, asks workspace_tree_text for their JSON and checks order, depth,
 * links and size limits. Most tests go through build, which parses the text into WorkspaceTreeNode
 * values that child and child_names then look through; tests of the exact form compare the raw
 * text. A folder that was not read in full is marked truncated, which tells the page to ask for it
 * separately. A link that leads out of the permitted folder is marked link instead and has nothing
 * to ask for.
 */
#include "workspace/workspace_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// The tree read back from its page form, for checking its shape.
struct WorkspaceTreeNode {
  std::string name;
  std::string path;
  bool is_dir = false;
  // Absent for a file, present but empty for a folder without entries, so the two can be told
  // apart.
  std::optional<std::vector<WorkspaceTreeNode>> children;
  bool truncated = false;
  bool link = false;
};

// Name, path and is_dir are required and throw when missing. The two flags are left out of the
// text when false, so their absence reads as false.
WorkspaceTreeNode from_json(const nlohmann::json& json) {
  WorkspaceTreeNode node;
  node.name = json.at("name").get<std::string>();
  node.path = json.at("path").get<std::string>();
  node.is_dir = json.at("is_dir").get<bool>();
  if (json.contains("children")) {
    node.children.emplace();
    for (const nlohmann::json& child : json.at("children"))
      node.children->push_back(from_json(child));
  }
  node.truncated = json.value("truncated", false);
  node.link = json.value("link", false);
  return node;
}

WorkspaceTreeNode build(const std::string& path, const TreeBounds& bounds = {}) {
  std::string error;
  std::optional<std::string> text = workspace_tree_text(path, &error, bounds);
  EXPECT_TRUE(text) << error;
  // A failure is recorded and an empty node returned, so the test goes on to its other checks
  // instead of parsing nothing.
  return text ? from_json(nlohmann::json::parse(*text)) : WorkspaceTreeNode{};
}

std::vector<std::string> child_names(const WorkspaceTreeNode& node) {
  std::vector<std::string> names;
  if (node.children) {
    for (const WorkspaceTreeNode& child : *node.children) names.push_back(child.name);
  }
  return names;
}

// The result points into the given node, which must outlive it and must have children. Null means
// there is no such name.
const WorkspaceTreeNode* child(const WorkspaceTreeNode& node, std::string_view name) {
  for (const WorkspaceTreeNode& c : *node.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

TEST(WorkspaceTreeTest, FoldersFirstThenLowerCasedNamesAndSkippedNamesLeftOut) {
  TempTree tree;
  tree.write("b.txt", "");
  tree.mkdir("A");
  tree.write("a.md", "");
  tree.mkdir("c");
  tree.write("ab", "");
  tree.write("a", "");
  // Covers skipped names at the top and inside a folder that is itself shown, for folders and for
  // a plain file.
  for (const char* skipped : {"node_modules/x", ".git/HEAD", ".env", "dist/x", "target/x",
                              "__pycache__/x", "venv/x", "c/node_modules/y", "c/.github/z"}) {
    tree.write(skipped, "");
  }
  // Skipped names are matched with their exact case, so these two stay although "node_modules" and
  // "dist" are left out.
  tree.mkdir("Node_Modules");
  tree.mkdir("Dist");
  WorkspaceTreeNode root = build(tree.path().string());
  EXPECT_TRUE(root.is_dir);
  // Sorting ignores case, which puts "Dist" after "c". Among the files "a.md" precedes "ab",
  // because a dot sorts before a letter.
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"A", "c", "Dist", "Node_Modules", "a",
                                                         "a.md", "ab", "b.txt"}));
  EXPECT_TRUE(child_names(*child(root, "c")).empty());
}

TEST(WorkspaceTreeTest, PagesFormKeepsKeyOrderAndOmitsWhatIsAbsent) {
  TempTree tree;
  tree.mkdir("empty");
  tree.write("file.txt", "");
  std::string root = tree.path().string();
  nlohmann::json expected = {
      {"name", tree.path().filename().string()},
      {"path", root},
      {"is_dir", true},
      {"children",
       {{{"name", "empty"},
         {"path", root + "/empty"},
         {"is_dir", true},
         {"children", nlohmann::json::array()}},
        {{"name", "file.txt"}, {"path", root + "/file.txt"}, {"is_dir", false}}}}};
  std::string error;
  // On failure the error takes the text's place, so the parse below fails instead of passing
  // quietly.
  std::string text = workspace_tree_text(root, &error).value_or(error);
  EXPECT_EQ(nlohmann::json::parse(text), expected);
  // Parsed objects compare equal whatever their key order, so the order and the left-out keys are
  // checked in the text itself.
  EXPECT_EQ(text.rfind("{\"name\":", 0), 0u);
  EXPECT_NE(text.find("\"is_dir\":false}"), std::string::npos);
  EXPECT_EQ(text.find("truncated"), std::string::npos);
}

TEST(WorkspaceTreeTest, FoldersAtDepthEightAreNotRead) {
  TempTree tree;
  std::string chain;
  // Gives "d1/d2/" and so on to "d9/", one level beyond the limit, so d8 has content that must not
  // show.
  for (int depth = 1; depth <= 9; ++depth) chain += "d" + std::to_string(depth) + "/";
  tree.write(chain + "deep.txt", "");
  tree.write("d1/d2/d3/d4/d5/d6/d7/at-depth-8.txt", "");
  WorkspaceTreeNode root = build(tree.path().string());
  const WorkspaceTreeNode* node = &root;
  for (int depth = 1; depth <= 7; ++depth) {
    node = child(*node, "d" + std::to_string(depth));
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->truncated);
  }
  ASSERT_NE(child(*node, "at-depth-8.txt"), nullptr);  // files at depth 8 are shown
  const WorkspaceTreeNode* limit = child(*node, "d8");
  ASSERT_NE(limit, nullptr);
  // Folder d8 is listed but not read: truncated separates its empty list from that of a folder
  // with nothing in it.
  EXPECT_TRUE(limit->truncated);
  EXPECT_TRUE(limit->children && limit->children->empty());
  std::string error;
  std::string text = workspace_tree_text(tree.path().string(), &error).value_or(error);
  EXPECT_NE(
      text.find("\"name\":\"d8\",\"path\":\"" + tree.path().string() +
                "/d1/d2/d3/d4/d5/d6/d7/d8\",\"is_dir\":true,\"children\":[],\"truncated\":true}"),
      std::string::npos);
}

TEST(WorkspaceTreeTest, PathsJoinWithSlashAndLinksToFoldersAreListedOnce) {
  TempTree tree;
  tree.write("src/main.ts", "");
  tree.write("back\\slash", "");
  fs::create_directory_symlink(tree.path() / "src", tree.path() / "linked");
  fs::create_directory_symlink(tree.path(), tree.path() / "src" / "loop");
  // Opened with a trailing slash on purpose: the root's path keeps it, and joining must not add
  // another.
  std::string root = tree.path().string() + "/";
  WorkspaceTreeNode node = build(root);
  EXPECT_EQ(node.path, root);
  const WorkspaceTreeNode* src = child(node, "src");
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->path, root + "src");  // no doubled separator
  EXPECT_EQ(child(*src, "main.ts")->path, root + "src/main.ts");
  EXPECT_EQ(child(node, "back\\slash")->path, root + "back\\slash");  // a name character
  // A link to a folder of the tree is shown as a folder, left for the page to read: the folder
  // itself is listed where it lies, even though the link comes first.
  const WorkspaceTreeNode* linked = child(node, "linked");
  ASSERT_NE(linked, nullptr);
  EXPECT_TRUE(linked->is_dir);
  EXPECT_TRUE(linked->truncated);
  // Regression: a link back to an ancestor was listed again and again down to the depth limit.
  const WorkspaceTreeNode* loop = child(*src, "loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->truncated);
}

// Counts the node itself and all below it. A link that was not followed counts as one.
std::size_t node_count(const WorkspaceTreeNode& node) {
  std::size_t count = 1;
  if (node.children) {
    for (const WorkspaceTreeNode& c : *node.children) count += node_count(c);
  }
  return count;
}

// Regression: links were followed out of the folder (a link to /etc listed /etc) and through each
// other (eight folders with six links each to the next made a 53 MB answer).
TEST(WorkspaceTreeTest, LinksLeadNeitherOutOfTheFolderNorThroughEachOtherAgain) {
  TempTree outside;
  outside.write("private/id_key", "");
  TempTree tree;
  tree.write("f0/file.txt", "");
  for (int level = 1; level < 8; ++level) tree.mkdir("f" + std::to_string(level));
  // Six links from each of seven folders to the next, 42 in all. Following them would multiply the
  // listing by six at each level.
  for (int level = 0; level + 1 < 8; ++level) {
    for (int link = 0; link < 6; ++link) {
      fs::create_directory_symlink(
          tree.path() / ("f" + std::to_string(level + 1)),
          tree.path() / ("f" + std::to_string(level)) / ("to" + std::to_string(link)));
    }
  }
  fs::create_directory_symlink(outside.path() / "private", tree.path() / "f0" / "away");
  WorkspaceTreeNode node = build(tree.path().string());
  // Every folder read once: 8 folders, 42 links, one file and the link outside, and the root.
  EXPECT_EQ(node_count(node), 53u);
  const WorkspaceTreeNode* away = child(*child(node, "f0"), "away");
  ASSERT_NE(away, nullptr);
  EXPECT_TRUE(away->is_dir);
  // It shows as a folder but leads outside, so its content, here id_key, must not appear.
  EXPECT_TRUE(away->link);
  EXPECT_FALSE(away->truncated);  // nothing for the page to ask for
  EXPECT_TRUE(away->children->empty());

  // Below a subfolder, links to the rest of the workspace stay links of the workspace.
  TreeBounds within_root;
  within_root.within = tree.path().string();
  WorkspaceTreeNode sub = build((tree.path() / "f1").string(), within_root);
  EXPECT_FALSE(child(sub, "to0")->link);
  EXPECT_TRUE(child(build((tree.path() / "f1").string()), "to0")->link);
}

TEST(WorkspaceTreeTest, AnAnswerStopsAtItsNodeLimit) {
  TempTree tree;
  for (int i = 0; i < 6; ++i) tree.write("a/" + std::to_string(i) + ".txt", "");
  tree.write("b/deep/x.txt", "");
  tree.write("top.txt", "");
  TreeBounds small;
  // The root, both folders and at least one file of "a" take four of the five nodes, so the six
  // files of "a" cannot all fit.
  small.node_limit = 5;
  WorkspaceTreeNode node = build(tree.path().string(), small);
  EXPECT_EQ(node_count(node), 5u);
  const WorkspaceTreeNode* a = child(node, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->truncated);  // its listing stopped at the limit
  EXPECT_FALSE(a->children->empty());
  EXPECT_TRUE(child(node, "b")->truncated);  // not read at all
  // The default limit is far above this tree, so nothing is cut.
  EXPECT_FALSE(build(tree.path().string()).truncated);
}

TEST(WorkspaceTreeTest, MissingRootIsAPlainNodeAndUnreadableFoldersAreLeftOut) {
  TempTree tree;
  // A missing root still gives a text, not an error: a plain node without children.
  WorkspaceTreeNode missing = build((tree.path() / "gone").string());
  EXPECT_FALSE(missing.is_dir);
  EXPECT_FALSE(missing.children);
  // The superuser can read the locked folder anyway, so only the missing root can be checked then.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  tree.write("locked/secret.txt", "");
  tree.write("open.txt", "");
  ::chmod((tree.path() / "locked").c_str(), 0);
  EXPECT_EQ(child_names(build(tree.path().string())), std::vector<std::string>{"open.txt"});
  // The same folder is left out quietly as an entry but is an error as the root, where there is
  // nothing else to answer with. Its permissions are given back at the end so that it can be read
  // and removed again.
  std::string error;
  EXPECT_FALSE(workspace_tree_text((tree.path() / "locked").string(), &error));
  EXPECT_EQ(error, "Permission denied (os error 13)");
  ::chmod((tree.path() / "locked").c_str(), 0700);
}

}  // namespace
}  // namespace qor::shell
