/*
 * Checks writing, reading, creating and removing files below a workspace root, above all where
 * links are on the way. A change gives std::nullopt or a sentence; a read gives bytes, a missing
 * flag or an error. The fixture puts the root and an outside folder side by side in one tree.
 * After refusals the tests also look at the disk, since the right sentence alone would not show
 * that nothing was made or changed.
 */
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
  // Builds the expected sentence with the code's own function, so the tests fix which path is
  // named and not the wording.
  std::string escapes(const fs::path& path) { return escapes_root_text(path); }

  // Must stay above root and outside, which are made in it while the fixture is built.
  qor::testing::TempTree tree;
  fs::path root, outside;
};

TEST_F(WorkspaceWriterTest, WritesMakeFoldersAndKeepTheFileMode) {
  fs::path file = root / "a" / "b" / "note.md";
  EXPECT_EQ(write_file_in_workspace(root, file, "one"), std::nullopt);
  EXPECT_EQ(tree.read(file), "one");
  // A write puts a new file in place by a rename, so the old mode is lost unless it is carried
  // over. 0640 differs from the 0644 that a umask of 022 usually leaves.
  fs::permissions(file, fs::perms(0640));
  EXPECT_EQ(write_file_in_workspace(root, file, "two"), std::nullopt);
  EXPECT_EQ(tree.read(file), "two");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
  WorkspaceText text = read_file_in_workspace(root, file);
  EXPECT_EQ(text.bytes, "two");
  EXPECT_TRUE(read_file_in_workspace(root, root / "none.md").missing);
  EXPECT_EQ(remove_file_in_workspace(root, file), std::nullopt);
  EXPECT_EQ(remove_file_in_workspace(root, file), std::nullopt);  // already gone
  // Here the folder is missing as well: opening it fails with ENOENT, which the removal takes as
  // already done.
  EXPECT_EQ(remove_file_in_workspace(root, root / "no" / "such"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(WorkspaceWriterTest, LinksOutOfTheRootAreRefusedAndNothingOutsideChanges) {
  tree.write("outside/target.json", "outside");
  fs::create_directory_symlink(outside, root / "out");
  // Unlike "out", this link is relative, so it is refused for climbing above the root and not for
  // being absolute.
  fs::create_directory_symlink("../outside", root / "up");
  fs::create_symlink(outside / "target.json", root / "file-link");
  fs::create_symlink("missing-target", root / "dangling");
  // An absolute link fails even where it names a place inside the folder.
  tree.write("ws/inside/kept.md", "inside");
  fs::create_directory_symlink(root / "inside", root / "absolute");
  // Paths through "out", "up" or "absolute" are refused at the folder check, before any folder is
  // made. file-link and dangling lie directly in the root, pass that check and are refused when
  // the file's real place is looked up.
  for (const fs::path& path : {root / "out" / "new.md", root / "up" / "deep" / "new.md",
                               root / "file-link", root / "dangling", root / "out" / "target.json",
                               root / "absolute" / "kept.md", root / "absolute" / "new" / "n.md"}) {
    EXPECT_EQ(write_file_in_workspace(root, path, "x"), escapes(path)) << path;
  }
  EXPECT_EQ(remove_file_in_workspace(root, root / "out" / "target.json"),
            escapes(root / "out" / "target.json"));
  EXPECT_EQ(read_file_in_workspace(root, root / "file-link").error, escapes(root / "file-link"));
  EXPECT_EQ(tree.read(outside / "target.json"), "outside");
  EXPECT_FALSE(fs::exists(outside / "new.md"));
  EXPECT_FALSE(fs::exists(outside / "deep"));
  EXPECT_FALSE(fs::exists(root / "missing-target"));
  EXPECT_EQ(tree.read(root / "inside" / "kept.md"), "inside");
  EXPECT_FALSE(fs::exists(root / "inside" / "new"));
  EXPECT_EQ(read_file_in_workspace(root, root / "absolute" / "kept.md").error,
            escapes(root / "absolute" / "kept.md"));
}

TEST_F(WorkspaceWriterTest, LinksThatStayInsideAreFollowed) {
  tree.write("ws/real/file.txt", "old");
  fs::create_directory_symlink("real", root / "alias");
  fs::create_symlink("real/file.txt", root / "file-alias");
  // "more" does not exist yet and is made through the link, so it lands in "real".
  EXPECT_EQ(write_file_in_workspace(root, root / "alias" / "more" / "n.md", "n"), std::nullopt);
  EXPECT_EQ(tree.read(root / "real" / "more" / "n.md"), "n");
  EXPECT_EQ(write_file_in_workspace(root, root / "file-alias", "new"), std::nullopt);
  // The rename goes to the place the link leads to. A rename onto file-alias itself would replace
  // the link and leave the old text in "real".
  EXPECT_TRUE(fs::is_symlink(root / "file-alias"));
  EXPECT_EQ(tree.read(root / "real" / "file.txt"), "new");
}

TEST_F(WorkspaceWriterTest, ANewFileIsMadeOnlyWhereNothingIs) {
  EXPECT_EQ(create_file_in_workspace(root, root / "sub" / "new.ts"), std::nullopt);
  EXPECT_EQ(tree.read(root / "sub" / "new.ts"), "");
  tree.write("ws/kept.ts", "work");
  tree.write("outside/secret.txt", "outside");
  fs::create_symlink(outside / "secret.txt", root / "link.ts");
  fs::create_symlink("missing", root / "dangling.ts");
  // O_EXCL refuses a name whatever holds it: a file, a folder, or a link, even one that leads
  // nowhere.
  for (const char* taken : {"kept.ts", "sub", "link.ts", "dangling.ts"}) {
    EXPECT_EQ(create_file_in_workspace(root, root / taken),
              "A file or folder named " + std::string(taken) + " already exists here.")
        << taken;
  }
  fs::create_directory_symlink(outside, root / "out");
  EXPECT_EQ(create_file_in_workspace(root, root / "out" / "new.ts"),
            escapes(root / "out" / "new.ts"));
  EXPECT_EQ(tree.read(root / "kept.ts"), "work");
  EXPECT_EQ(tree.read(outside / "secret.txt"), "outside");
  EXPECT_FALSE(fs::exists(outside / "new.ts"));
  EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(WorkspaceWriterTest, AMissingRootIsNotMade) {
  fs::path gone = tree.path() / "gone";
  // Parent folders are made for a write, but the root is opened first and its absence ends the
  // call. The sentence is left open; only a failure is required.
  EXPECT_TRUE(write_file_in_workspace(gone, gone / "x" / "y", "x").has_value());
  EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace qor::workspace
