/*
 * Checks the workspace's file operations on a real temporary tree: reading, writing, renaming,
 * deleting, making folders and taking stats. The changing operations report failure as an optional
 * sentence, so a test compares that sentence or std::nullopt and then looks at the disk to see
 * what really changed. Each test builds its own tree, so no state passes between them and their
 * order does not matter. The expected sentences carry Linux error numbers, which ties them to that
 * platform.
 */
#include "qor/workspace/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "qor/base/atomic_file.h"
#include "qor/testing/temp_tree.h"

namespace qor::workspace {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;
using Failure = std::optional<std::string>;

// The sentence a failing operation gives, or "" when it succeeds.
std::string failure_of(const std::function<Failure()>& operation) {
  // Turning std::nullopt into "" lets one string column in the table stand for both outcomes.
  return operation().value_or("");
}

// Reading, which the page's read command does with the base reader, as a failure.
Failure read_failure(const std::string& path) {
  std::string error;
  // The optional is tested, not the text in it, so an empty file still counts as read.
  if (base::read_utf8_file(path, &error)) return std::nullopt;
  return error;
}

// The content of a file the test expects to read.
std::string read_file(const std::string& path) {
  std::string error;
  std::optional<std::string> content = base::read_utf8_file(path, &error);
  // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a function
  // that returns a string. After a failure the caller gets "" and the test goes on.
  EXPECT_TRUE(content) << path << ": " << error;
  return content.value_or("");
}

TEST(FileCommandsTest, Errors) {
  TempTree tree;
  // The byte 0xff occurs nowhere in valid UTF-8, so decoding fails after the good bytes "ok ".
  tree.write("bad.txt", "ok \xff");
  tree.write("file.txt", "x");
  tree.mkdir("folder");
  std::string root = tree.path().string();
  struct Case {
    const char* what;
    std::function<Failure()> operation;
    std::string sentence;
  };
  // No row is expected to change the tree, so the rows do not depend on one another. Writing below
  // file.txt expects EEXIST (17) and not ENOTDIR (20), because the name needed for the parent
  // folder is already taken by a file.
  for (const Case& c : std::vector<Case>{
           {"read invalid UTF-8", [&] { return read_failure(root + "/bad.txt"); },
            "stream did not contain valid UTF-8"},
           {"read missing", [&] { return read_failure(root + "/none"); },
            "No such file or directory (os error 2)"},
           {"read folder", [&] { return read_failure(root + "/folder"); },
            "Is a directory (os error 21)"},
           {"write onto folder", [&] { return write_file(root + "/folder", "x"); },
            "Is a directory (os error 21)"},
           {"write below a file", [&] { return write_file(root + "/file.txt/x", "x"); },
            "File exists (os error 17)"},
           {"delete missing", [&] { return delete_path(root + "/none"); },
            "No such file or directory (os error 2)"},
           {"rename missing", [&] { return rename_path(root + "/none", root + "/other"); },
            "No such file or directory (os error 2)"},
           {"mkdir over a file", [&] { return make_folder(root + "/file.txt"); },
            "File exists (os error 17)"},
           {"mkdir existing folder", [&] { return make_folder(root + "/folder"); }, ""},
       }) {
    EXPECT_EQ(failure_of(c.operation), c.sentence) << c.what;
  }
}

TEST(FileCommandsTest, WriteReadRenameDelete) {
  TempTree tree;
  std::string root = tree.path().string();
  // Neither "one" nor "two" exists yet, so the write has to make both. The BOM and the CRLF must
  // come back byte for byte, which shows that nothing strips or converts them.
  EXPECT_EQ(write_file(root + "/one/two/new.txt", "\xef\xbb\xbfwith BOM\r\n"), std::nullopt);
  EXPECT_EQ(read_file(root + "/one/two/new.txt"), "\xef\xbb\xbfwith BOM\r\n");
  EXPECT_EQ(write_file(root + "/empty.txt", ""), std::nullopt);
  EXPECT_EQ(read_file(root + "/empty.txt"), "");

  // Writing through a link changes the file it names and keeps the link.
  tree.write("target.txt", "old");
  fs::create_symlink(tree.path() / "target.txt", tree.path() / "link.txt");
  EXPECT_EQ(write_file(root + "/link.txt", "new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(tree.path() / "link.txt"));
  EXPECT_EQ(TempTree::read(tree.path() / "target.txt"), "new");

  tree.write("a.txt", "a");
  EXPECT_EQ(rename_path(root + "/a.txt", root + "/renamed.txt"), std::nullopt);
  EXPECT_EQ(TempTree::read(tree.path() / "renamed.txt"), "a");
  EXPECT_FALSE(fs::exists(tree.path() / "a.txt"));

  tree.write("gone/inner/x.txt", "x");
  tree.write("kept/y.txt", "y");
  // Two links lead to "kept": one lies in the folder about to be deleted, the other stands alone.
  // A delete that followed either would take y.txt with it.
  fs::create_directory_symlink(tree.path() / "kept", tree.path() / "gone" / "link");
  fs::create_directory_symlink(tree.path() / "kept", tree.path() / "kept-link");
  EXPECT_EQ(delete_path(root + "/gone"), std::nullopt);
  EXPECT_FALSE(fs::exists(tree.path() / "gone"));
  EXPECT_TRUE(fs::exists(tree.path() / "kept/y.txt"));  // links inside are not entered
  EXPECT_EQ(delete_path(root + "/kept-link"), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(tree.path() / "kept-link"));
  EXPECT_TRUE(fs::exists(tree.path() / "kept/y.txt"));  // only the link goes
}

TEST(FileCommandsTest, RenameOntoATakenNameIsRefusedAndChangesNothing) {
  TempTree tree;
  tree.write("a.txt", "a");
  tree.write("taken.txt", "kept");
  tree.mkdir("folder");
  // The link's target does not exist, so a check that follows links would take this name as free.
  // The link itself must count as holding the name.
  fs::create_symlink("nowhere", tree.path() / "dangling");
  std::string root = tree.path().string();
  for (const char* taken : {"taken.txt", "folder", "dangling"}) {
    EXPECT_EQ(rename_path(root + "/a.txt", root + "/" + taken),
              "A file or folder named " + std::string(taken) + " already exists here.")
        << taken;
  }
  EXPECT_EQ(rename_path(root + "/folder", root + "/taken.txt"),
            "A file or folder named taken.txt already exists here.");
  EXPECT_EQ(TempTree::read(tree.path() / "a.txt"), "a");
  EXPECT_EQ(TempTree::read(tree.path() / "taken.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(tree.path() / "folder"));
  EXPECT_TRUE(fs::is_symlink(tree.path() / "dangling"));
}

TEST(FileCommandsTest, StatInInputOrder) {
  TempTree tree;
  tree.write("f.txt", "hello");
  std::string root = tree.path().string();
  // The missing path comes first, so a result that dropped it would shift the others and fail the
  // checks by index.
  std::vector<FileStat> stats = stat_paths({root + "/missing", root, root + "/f.txt"});
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_FALSE(stats[0].exists);
  EXPECT_EQ(stats[0].size, 0u);
  EXPECT_EQ(stats[0].mtime_ms, 0u);
  EXPECT_TRUE(stats[1].exists);
  EXPECT_TRUE(stats[1].is_dir);
  EXPECT_EQ(stats[2].size, 5u);
  struct stat info;
  ASSERT_EQ(::stat((root + "/f.txt").c_str(), &info), 0);
  // Milliseconds are cut, not rounded: 5 s and 1999999 ns give 5 * 1000 + 1 = 5001.
  EXPECT_EQ(stats[2].mtime_ms, static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                                   static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000);
  // The root goes into the expected JSON as it is, so this relies on a temporary path without
  // characters that JSON escapes.
  EXPECT_EQ(file_stats_json({stats[0]}),
            "[{\"path\":\"" + root + "/missing\",\"exists\":false,\"size\":0,\"mtimeMs\":0," +
                "\"isDir\":false}]");
  EXPECT_EQ(file_stats_json(stat_paths({})), "[]");
}

}  // namespace
}  // namespace qor::workspace
