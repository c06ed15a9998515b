#include "qor/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qor/testing/temp_tree.h"

namespace qor::base {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoSibling) {
  qor::testing::TempTree tree;
  auto file = tree.write("a.json", "old content that is longer");
  EXPECT_EQ(write_file_atomic(file, "new"), std::nullopt);
  EXPECT_EQ(qor::testing::TempTree::read(file), "new");
  EXPECT_EQ(entries_in(tree.path()), 1u);
}

TEST(WriteFileAtomic, KeepsTheModeOfAnExistingFileUnlessOneIsGiven) {
  qor::testing::TempTree tree;
  auto file = tree.write("keep", "x");
  chmod(file.c_str(), 0640);
  ASSERT_EQ(write_file_atomic(file, "y"), std::nullopt);
  EXPECT_EQ(mode_of(file), 0640u);

  ASSERT_EQ(write_file_atomic(file, "z", kCredentialFileMode), std::nullopt);
  EXPECT_EQ(mode_of(file), 0600u);

  auto fresh = tree.path() / "fresh";
  ASSERT_EQ(write_file_atomic(fresh, "secret", kCredentialFileMode), std::nullopt);
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(WriteFileAtomic, ANewFileWithoutAModeFollowsTheUmask) {
  qor::testing::TempTree tree;
  mode_t old = umask(027);
  auto file = tree.path() / "new";
  auto result = write_file_atomic(file, "x");
  umask(old);
  ASSERT_EQ(result, std::nullopt);
  EXPECT_EQ(mode_of(file), 0640u);
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldContentIntact) {
  qor::testing::TempTree tree;
  auto folder = tree.mkdir("locked");
  auto file = tree.write("locked/settings.json", "precious");
  // No new entry can be made in the folder, so the sibling cannot be created.
  chmod(folder.c_str(), 0500);
  if (access(folder.c_str(), W_OK) == 0) {
    // Root ignores folder modes; a target that is a folder makes the rename fail instead.
    chmod(folder.c_str(), 0700);
    auto as_folder = tree.mkdir("locked/target");
    tree.write("locked/target/inner", "x");
    auto error = write_file_atomic(as_folder, "new");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("(os error "), std::string::npos) << *error;
    EXPECT_TRUE(std::filesystem::is_directory(as_folder));
    EXPECT_EQ(entries_in(folder), 2u) << "the temporary sibling was not removed";
  } else {
    auto error = write_file_atomic(file, "new");
    chmod(folder.c_str(), 0700);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "could not write " + file.string() + ": Permission denied (os error 13)");
  }
  EXPECT_EQ(qor::testing::TempTree::read(file), "precious");
}

TEST(WriteFileAtomic, ReplacesALinkInsteadOfWritingThroughIt) {
  qor::testing::TempTree tree;
  auto target = tree.write("target", "untouched");
  auto link = tree.path() / "link";
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(write_file_atomic(link, "new"), std::nullopt);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(qor::testing::TempTree::read(link), "new");
  EXPECT_EQ(qor::testing::TempTree::read(target), "untouched");
}

TEST(WriteFileAtomic, WritesTheLongestLegalName) {
  qor::testing::TempTree tree;
  // 255 bytes is the file systems' limit for one name; the temporary sibling must fit in it too.
  for (std::size_t length : {254u, 255u}) {
    auto file = tree.path() / std::string(length, 'n');
    ASSERT_EQ(write_file_atomic(file, "first"), std::nullopt) << length;
    ASSERT_EQ(write_file_atomic(file, "second"), std::nullopt) << length;
    EXPECT_EQ(qor::testing::TempTree::read(file), "second");
  }
  EXPECT_EQ(entries_in(tree.path()), 2u);
}

TEST(ReadFile, GivesContentOrTheOsError) {
  qor::testing::TempTree tree;
  std::string error;
  EXPECT_EQ(read_file(tree.write("f", std::string("a\0b", 3)), &error), std::string("a\0b", 3));
  EXPECT_EQ(read_file(tree.path() / "missing", &error), std::nullopt);
  EXPECT_EQ(error, "No such file or directory (os error 2)");
}

TEST(ReadUtf8File, GivesTextOrRefusesWhatIsNotUtf8) {
  qor::testing::TempTree tree;
  std::string error;
  EXPECT_EQ(read_utf8_file(tree.write("ok", "caf\xC3\xA9"), &error), "caf\xC3\xA9");
  EXPECT_EQ(read_utf8_file(tree.write("bad", "caf\xC3("), &error), std::nullopt);
  EXPECT_EQ(error, "stream did not contain valid UTF-8");
  EXPECT_EQ(read_utf8_file(tree.path() / "missing", &error), std::nullopt);
  EXPECT_EQ(error, "No such file or directory (os error 2)");
  EXPECT_EQ(read_utf8_file(tree.path() / "bad", nullptr), std::nullopt);
}

}  // namespace
}  // namespace qor::base
