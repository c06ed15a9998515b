/*
 * Checks which file find_on_path picks for a command, using small programs laid out in a temporary
 * tree. Most tests pass the search path as an argument; the last one changes this process's PATH
 * for a single call and puts it back.
 */
#include "qor/base/path_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qor/testing/temp_tree.h"

namespace qor::base {
namespace {

class FindOnPath : public ::testing::Test {
 protected:
  std::filesystem::path program(std::string_view relative, unsigned mode = 0755) {
    // The content is never run; the mode decides. chmod sets it exactly, whatever the umask is.
    auto file = tree_.write(relative, "#!/bin/sh\n");
    chmod(file.c_str(), mode);
    return file;
  }
  qor::testing::TempTree tree_;
};

TEST_F(FindOnPath, TakesTheFirstExecutableRegularFileAlongAbsoluteEntries) {
  auto root = tree_.path().string();
  program("plain/tool", 0644);  // not executable
  tree_.mkdir("folder/tool");   // a folder of that name
  auto wanted = program("second/tool");
  program("third/tool");
  // The double colon holds an empty entry. The missing, plain and folder entries each fail for a
  // different reason, so the search has to go on to second and stop there, before third.
  std::string path = root + "/missing::" + root + "/plain:" + root + "/folder:" + root +
                     "/second:" + root + "/third";
  EXPECT_EQ(find_on_path("tool", path), wanted);
  EXPECT_EQ(find_on_path("absent", path), std::nullopt);
  EXPECT_EQ(find_on_path("", path), std::nullopt);
}

TEST_F(FindOnPath, NeverSearchesTheCurrentOrARelativeFolder) {
  program("here/tool");
  auto old = std::filesystem::current_path();
  // Moving into the tree makes here/tool exist relative to the current folder, so a search that
  // used such entries would find it.
  std::filesystem::current_path(tree_.path());
  // "", "." and a relative entry all name folders relative to the current one.
  auto found = find_on_path("tool", ":.:here:./here");
  auto as_path = find_on_path("here/tool", "");
  std::filesystem::current_path(old);
  EXPECT_EQ(found, std::nullopt);
  // With a "/" the command is a path of its own, and PATH plays no part.
  EXPECT_EQ(as_path, std::filesystem::path("here/tool"));
}

TEST_F(FindOnPath, ACommandWithASlashMustItselfBeAnExecutableFile) {
  auto tool = program("bin/tool");
  auto text = program("bin/notes", 0600);
  EXPECT_EQ(find_on_path(tool.string(), "/nowhere"), tool);
  // The file's own folder is on the search path given here, yet that does not help a command with
  // a slash.
  EXPECT_EQ(find_on_path(text.string(), tree_.path().string() + "/bin"), std::nullopt);
  // A folder usually has its execute bits set, so testing those alone would accept it.
  EXPECT_EQ(find_on_path((tree_.path() / "bin").string(), "/"), std::nullopt);
}

TEST_F(FindOnPath, FollowsLinksToPrograms) {
  auto tool = program("real/tool");
  tree_.mkdir("links");
  std::filesystem::create_symlink(tool, tree_.path() / "links/tool");
  std::filesystem::create_symlink(tree_.path() / "real/none", tree_.path() / "links/dangling");
  auto entry = (tree_.path() / "links").string();
  // The result is the path of the link, not of the program it points to.
  EXPECT_EQ(find_on_path("tool", entry), tree_.path() / "links/tool");
  EXPECT_EQ(find_on_path("dangling", entry), std::nullopt);
}

TEST_F(FindOnPath, UsesThisProcesssPath) {
  auto tool = program("bin/qor-only-here");
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (tree_.path() / "bin").c_str(), 1);
  auto found = find_on_path("qor-only-here");
  setenv("PATH", old.c_str(), 1);
  EXPECT_EQ(found, tool);
}

}  // namespace
}  // namespace qor::base
