#include "qor/workspace/workspace_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qor/testing/temp_tree.h"

namespace qor::workspace {
namespace {

namespace fs = std::filesystem;

class WorkspaceWriterTest : public ::testing::Test {
 protected:
  WorkspaceWriterTest() : root(tree.mkdir("ws")), outside(tree.mkdir("outside")) {}
  std::string escapes(const fs::path& path) { return escapes_root_text(path); }

  qor::testing::TempTree tree;
  fs::path root, outside;
};

TEST_F(WorkspaceWriterTest, WritesMakeFoldersAndKeepTheFileMode) {
  fs::path file = root / "a" / "b" / "note.md";
  EXPECT_EQ(write_file_in_workspace(root, file, "one"), std::nullopt);
  EXPECT_EQ(tree.read(file), "one");
  fs::permissions(file, fs::perms(0640));
  EXPECT_EQ(write_file_in_workspace(root, file, "two"), std::nullopt);
  EXPECT_EQ(tree.read(file), "two");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
  WorkspaceText text = read_file_in_workspace(root, file);
  EXPECT_EQ(text.bytes, "two");
  EXPECT_TRUE(read_file_in_workspace(root, root / "none.md").missing);
  EXPECT_EQ(remove_file_in_workspace(root, file), std::nullopt);
  EXPECT_EQ(remove_file_in_workspace(root, file), std::nullopt);  // already gone
  EXPECT_EQ(remove_file_in_workspace(root, root / "no" / "such"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(WorkspaceWriterTest, LinksOutOfTheRootAreRefusedAndNothingOutsideChanges) {
  tree.write("outside/target.json", "outside");
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink("../outside", root / "up");
  fs::create_symlink(outside / "target.json", root / "file-link");
  fs::create_symlink("missing-target", root / "dangling");
  for (const fs::path& path :
       {root / "out" / "new.md", root / "up" / "deep" / "new.md", root / "file-link",
        root / "dangling", root / "out" / "target.json"}) {
    EXPECT_EQ(write_file_in_workspace(root, path, "x"), escapes(path)) << path;
  }
  EXPECT_EQ(remove_file_in_workspace(root, root / "out" / "target.json"),
            escapes(root / "out" / "target.json"));
  EXPECT_EQ(read_file_in_workspace(root, root / "file-link").error, escapes(root / "file-link"));
  EXPECT_EQ(tree.read(outside / "target.json"), "outside");
  EXPECT_FALSE(fs::exists(outside / "new.md"));
  EXPECT_FALSE(fs::exists(outside / "deep"));
  EXPECT_FALSE(fs::exists(root / "missing-target"));
}

TEST_F(WorkspaceWriterTest, LinksThatStayInsideAreFollowed) {
  tree.write("ws/real/file.txt", "old");
  fs::create_directory_symlink("real", root / "alias");
  fs::create_symlink("real/file.txt", root / "file-alias");
  EXPECT_EQ(write_file_in_workspace(root, root / "alias" / "more" / "n.md", "n"), std::nullopt);
  EXPECT_EQ(tree.read(root / "real" / "more" / "n.md"), "n");
  EXPECT_EQ(write_file_in_workspace(root, root / "file-alias", "new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(root / "file-alias"));
  EXPECT_EQ(tree.read(root / "real" / "file.txt"), "new");
}

TEST_F(WorkspaceWriterTest, AMissingRootIsNotMade) {
  fs::path gone = tree.path() / "gone";
  EXPECT_TRUE(write_file_in_workspace(gone, gone / "x" / "y", "x").has_value());
  EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace qor::workspace
