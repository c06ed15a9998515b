#include "qor/base/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "qor/testing/temp_tree.h"

namespace qor::base {
namespace {

TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
  qor::testing::TempTree tree;
  auto file = tree.path() / "desk.lock";
  FileLock first = try_lock_file(file);
  ASSERT_EQ(first.outcome, FileLock::Outcome::kLocked) << first.error;
  EXPECT_NE(fcntl(first.fd.get(), F_GETFD) & FD_CLOEXEC, 0);

  // A second open file description is refused even inside the same process.
  EXPECT_EQ(try_lock_file(file).outcome, FileLock::Outcome::kHeldElsewhere);
  first.fd.reset();
  EXPECT_EQ(try_lock_file(file).outcome, FileLock::Outcome::kLocked);
}

TEST(FileLock, ALinkPlantedAtTheLockIsReplacedByAFreshLockFile) {
  qor::testing::TempTree tree;
  auto target = tree.write("elsewhere.txt", "keep");
  auto file = tree.path() / "desk.lock";
  for (const auto& points_at : {target, tree.path() / "missing", file}) {
    std::filesystem::remove(file);
    std::filesystem::create_symlink(points_at, file);
    FileLock lock = try_lock_file(file);
    ASSERT_EQ(lock.outcome, FileLock::Outcome::kLocked) << points_at << ": " << lock.error;
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(try_lock_file(file).outcome, FileLock::Outcome::kHeldElsewhere);
  }
  EXPECT_EQ(qor::testing::TempTree::read(target), "keep");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "missing"));
}

TEST(FileLock, AMissingFolderIsAFailureWithTheOsText) {
  qor::testing::TempTree tree;
  FileLock lock = try_lock_file(tree.path() / "no" / "desk.lock");
  EXPECT_EQ(lock.outcome, FileLock::Outcome::kFailed);
  EXPECT_EQ(lock.error, "No such file or directory (os error 2)");
  EXPECT_FALSE(lock.fd.valid());
}

}  // namespace
}  // namespace qor::base
