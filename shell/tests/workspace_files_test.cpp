/*
 * Tests the file operations directly, without a command or an App: reading, writing, renaming,
 * deleting, making folders and reading file status. Failures arrive as CommandError, which
 * failure_of turns into its sentence so that a table can compare it. Successful operations are
 * checked against the disk, with attention to links, replaced targets and folders made on the way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "qor/testing/temp_tree.h"
#include "workspace/file_commands.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// The sentence a failing operation gives, or "" when it succeeds.
template <class Operation>
std::string failure_of(Operation&& operation) {
  try {
    operation();
  } catch (const CommandError& error) {
    // Only CommandError is turned into text. Another exception type escapes and fails the test, so
    // operations must report their errors this way.
    return error.what();
  }
  return "";
}

TEST(FileCommandsTest, Errors) {
  TempTree tree;
  // The byte 0xff cannot occur in UTF-8, so the file as a whole is refused rather than repaired or
  // cut short.
  tree.write("bad.txt", "ok \xff");
  tree.write("file.txt", "x");
  tree.mkdir("folder");
  std::string root = tree.path().string();
  struct Case {
    const char* what;
    std::function<void()> operation;
    std::string sentence;
  };
  // The cases share one tree and run in order, so a refused operation must leave it unchanged for
  // the next. Writing below "file.txt" first needs a folder of that name, hence "File exists". An
  // empty sentence stands for success: making a folder that is already there is no error.
  for (const Case& c : std::vector<Case>{
           {"read invalid UTF-8", [&] { fs_read_file(root + "/bad.txt"); },
            "stream did not contain valid UTF-8"},
           {"read missing", [&] { fs_read_file(root + "/none"); },
            "No such file or directory (os error 2)"},
           {"read folder", [&] { fs_read_file(root + "/folder"); }, "Is a directory (os error 21)"},
           {"write onto folder", [&] { fs_write_file(root + "/folder", "x"); },
            "Is a directory (os error 21)"},
           {"write below a file", [&] { fs_write_file(root + "/file.txt/x", "x"); },
            "File exists (os error 17)"},
           {"delete missing", [&] { fs_delete_path(root + "/none"); },
            "No such file or directory (os error 2)"},
           {"rename missing", [&] { fs_rename_path(root + "/none", root + "/other"); },
            "No such file or directory (os error 2)"},
           {"mkdir over a file", [&] { fs_make_folder(root + "/file.txt"); },
            "File exists (os error 17)"},
           {"mkdir existing folder", [&] { fs_make_folder(root + "/folder"); }, ""},
       }) {
    EXPECT_EQ(failure_of(c.operation), c.sentence) << c.what;
  }
}

TEST(FileCommandsTest, WriteReadRenameDelete) {
  TempTree tree;
  std::string root = tree.path().string();
  // Makes both missing folders. The byte order mark and the CRLF must come back unchanged, as
  // neither side converts text.
  fs_write_file(root + "/one/two/new.txt", "\xef\xbb\xbfwith BOM\r\n");
  EXPECT_EQ(fs_read_file(root + "/one/two/new.txt"), "\xef\xbb\xbfwith BOM\r\n");
  fs_write_file(root + "/empty.txt", "");
  EXPECT_EQ(fs_read_file(root + "/empty.txt"), "");

  // Writing through a link changes the file it names and keeps the link.
  tree.write("target.txt", "old");
  fs::create_symlink(tree.path() / "target.txt", tree.path() / "link.txt");
  fs_write_file(root + "/link.txt", "new");
  EXPECT_TRUE(fs::is_symlink(tree.path() / "link.txt"));
  EXPECT_EQ(TempTree::read(tree.path() / "target.txt"), "new");

  tree.write("a.txt", "a");
  // The target already exists and is replaced without an error.
  fs_rename_path(root + "/a.txt", root + "/target.txt");
  EXPECT_EQ(TempTree::read(tree.path() / "target.txt"), "a");

  tree.write("gone/inner/x.txt", "x");
  tree.write("kept/y.txt", "y");
  // One link sits inside the folder to be deleted, the other is deleted by its own path. Following
  // either would lose kept/y.txt.
  fs::create_directory_symlink(tree.path() / "kept", tree.path() / "gone" / "link");
  fs::create_directory_symlink(tree.path() / "kept", tree.path() / "kept-link");
  fs_delete_path(root + "/gone");
  EXPECT_FALSE(fs::exists(tree.path() / "gone"));
  EXPECT_TRUE(fs::exists(tree.path() / "kept/y.txt"));  // links inside are not entered
  fs_delete_path(root + "/kept-link");
  EXPECT_FALSE(fs::is_symlink(tree.path() / "kept-link"));
  EXPECT_TRUE(fs::exists(tree.path() / "kept/y.txt"));  // only the link goes
}

TEST(FileCommandsTest, StatInInputOrder) {
  TempTree tree;
  tree.write("f.txt", "hello");
  std::string root = tree.path().string();
  // A missing path gets an entry of its own, so results can be matched to paths by position.
  std::vector<FileStat> stats = fs_stat_paths({root + "/missing", root, root + "/f.txt"});
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_FALSE(stats[0].exists);
  EXPECT_EQ(stats[0].size, 0u);
  EXPECT_EQ(stats[0].mtime_ms, 0u);
  EXPECT_TRUE(stats[1].exists);
  EXPECT_TRUE(stats[1].is_dir);
  EXPECT_EQ(stats[2].size, 5u);
  struct stat info;
  ASSERT_EQ(::stat((root + "/f.txt").c_str(), &info), 0);
  // Whole milliseconds, rounded down: 3 s and 250,900,000 ns give 3000 + 250 = 3250.
  EXPECT_EQ(stats[2].mtime_ms, static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                                   static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000);
  // Compared as text, not parsed, so the order of the keys is checked too.
  EXPECT_EQ(file_stats_json({stats[0]}),
            "[{\"path\":\"" + root + "/missing\",\"exists\":false,\"size\":0,\"mtimeMs\":0," +
                "\"isDir\":false}]");
  EXPECT_EQ(file_stats_json(fs_stat_paths({})), "[]");
}

}  // namespace
}  // namespace qor::shell
