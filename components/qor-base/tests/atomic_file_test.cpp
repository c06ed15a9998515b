#include "qor/base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qor/base/unique_fd.h"
#include "qor/testing/temp_tree.h"
#include "qor/testing/test_child.h"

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

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Sets the file's modification time `seconds` into the past.
void age(const std::filesystem::path& file, int seconds) {
  timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The child of interrupted_write: a write of 1 MiB to the file named by its argument, under a
// file size limit that stops it part-way through the bytes. It runs as a program of its own,
// not a fork: the write allocates, and in a fork of this test program the allocator's lock, when
// another thread (a process reaper, a queue's worker) held it at the fork, stays held for ever.
const qor::testing::TestChild kWriteUnderASizeLimit(
    "write-under-a-size-limit", [](const std::vector<std::string>& args) {
      rlimit none{0, 0}, small{4096, 4096};
      setrlimit(RLIMIT_CORE, &none);
      setrlimit(RLIMIT_FSIZE, &small);
      write_file_atomic(args.at(0), std::string(1 << 20, 'x'));
      return 0;  // not reached: SIGXFSZ ends the child inside the write
    });

// A write killed before its rename, as a crash or a kill would end it. Gives the temporary
// sibling it left in the folder.
std::filesystem::path interrupted_write(const std::filesystem::path& file) {
  std::set<std::string> before = names_in(file.parent_path());
  int status = kWriteUnderASizeLimit.run({file.string()});
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::set<std::string> after = names_in(file.parent_path());
  for (const std::string& name : before) after.erase(name);
  EXPECT_EQ(after.size(), 1u);
  return after.empty() ? std::filesystem::path() : file.parent_path() / *after.begin();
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

TEST(WriteStoreFileAtomic, WritesThroughLinksAndKeepsThem) {
  qor::testing::TempTree tree;
  auto real = tree.write("dotfiles/store/settings.json", "old");
  tree.mkdir("config/app");
  // A chain: an absolute link to a relative one, read from the folder that holds it.
  auto inner = tree.path() / "dotfiles/settings.json";
  std::filesystem::create_symlink("store/settings.json", inner);
  auto link = tree.path() / "config/app/settings.json";
  std::filesystem::create_symlink(inner, link);
  auto dangling = tree.path() / "config/app/projects.json";
  std::filesystem::create_symlink("../../dotfiles/store/projects.json", dangling);

  ASSERT_EQ(write_store_file_atomic(link, "new", kCredentialFileMode), std::nullopt);
  ASSERT_EQ(write_store_file_atomic(dangling, "[]"), std::nullopt);

  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(inner));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(qor::testing::TempTree::read(real), "new");
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(qor::testing::TempTree::read(tree.path() / "dotfiles/store/projects.json"), "[]");
  // The temporary siblings were made and renamed beside the targets.
  EXPECT_EQ(names_in(tree.path() / "config/app"),
            (std::set<std::string>{"projects.json", "settings.json"}));
  EXPECT_EQ(names_in(tree.path() / "dotfiles/store"),
            (std::set<std::string>{"projects.json", "settings.json"}));

  auto loop = tree.path() / "config/app/loop";
  std::filesystem::create_symlink("loop", loop);
  EXPECT_EQ(
      write_store_file_atomic(loop, "x"),
      "could not write " + loop.string() + ": Too many levels of symbolic links (os error 40)");
}

TEST(WriteStoreFileAtomic, SweepsTheLeftoversOfInterruptedWrites) {
  qor::testing::TempTree tree;
  auto file = tree.write("store/blob.json", "kept whole");
  auto stale = interrupted_write(file);
  ASSERT_FALSE(stale.empty());
  EXPECT_TRUE(stale.filename().string().starts_with(kAtomicTempPrefix)) << stale;
  EXPECT_EQ(qor::testing::TempTree::read(file), "kept whole");
  age(stale, 61);
  // A sibling this young may belong to a write that is still running, in this process or another.
  auto young = interrupted_write(file);
  age(young, 50);
  // Names of the user's that only look alike stay.
  auto own = tree.write("store/.qor-write-notes.tmp", "mine");
  age(own, 3600);
  auto other = tree.write("store/other.json", "{}");

  // A plain write leaves the folder's leftovers to its owner.
  ASSERT_EQ(write_file_atomic(other, "[]"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(stale));

  ASSERT_EQ(write_store_file_atomic(other, "[1]"), std::nullopt);
  EXPECT_EQ(names_in(tree.path() / "store"),
            (std::set<std::string>{"blob.json", "other.json", own.filename().string(),
                                   young.filename().string()}));
}

TEST(ReadFile, GivesContentOrTheOsError) {
  qor::testing::TempTree tree;
  std::string error;
  EXPECT_EQ(read_file(tree.write("f", std::string("a\0b", 3)), &error), std::string("a\0b", 3));
  EXPECT_EQ(read_file(tree.path() / "missing", &error), std::nullopt);
  EXPECT_EQ(error, "No such file or directory (os error 2)");
}

// The read in a child that a SIGALRM ends: before regular files only were read, a FIFO's open
// waited for a writer for ever and /dev/zero was read until memory ran out.
const qor::testing::TestChild kReadOnce("read-once", [](const auto& args) {
  ::alarm(20);
  std::string error;
  if (read_file(args.at(0), &error)) return 2;
  return error == kNotRegularFileText ? 0 : 3;
});

TEST(ReadFile, RefusesDevicesAndFifosAtOnceAndFilesPastTheLimit) {
  qor::testing::TempTree tree;
  std::string fifo = (tree.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    int status = kReadOnce.run({path});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << ": " << status;
  }
  std::string error;
  EXPECT_EQ(read_file(tree.path(), &error), std::nullopt);
  EXPECT_EQ(error, "Is a directory (os error 21)");
  std::filesystem::path five = tree.write("five", "12345");
  EXPECT_EQ(read_file(five, &error, 5), "12345");
  EXPECT_EQ(read_utf8_file(five, &error, 4), std::nullopt);
  EXPECT_EQ(error, "The file is too large to open (5 bytes, more than the 4 a read takes).");
  // A pipe has no size to judge before the read: the read itself stops.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "123456", 6), 6);
  ::close(ends[1]);
  EXPECT_EQ(read_to_end(ends[0], &error, 5), std::nullopt);
  EXPECT_EQ(error, too_large_text(6, 5));
  ::close(ends[0]);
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

namespace qor::base {
namespace {

TEST(WriteNewFileAtomicIn, PlacesOnlyUnderAFreeName) {
  qor::testing::TempTree tree;
  std::filesystem::path folder = tree.mkdir("f");
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  tree.write("f/taken.md", "mine");
  std::filesystem::create_symlink(tree.path() / "elsewhere.md", folder / "dangling.md");
  struct Case {
    std::string name;
    bool existed;
  };
  for (const Case& c : {Case{"new.md", false}, Case{"taken.md", true}, Case{"dangling.md", true}}) {
    bool existed = !c.existed;
    EXPECT_EQ(write_new_file_atomic_in(fd.get(), c.name, "copy", folder / c.name, &existed),
              std::nullopt);
    EXPECT_EQ(existed, c.existed) << c.name;
  }
  EXPECT_EQ(tree.read(folder / "new.md"), "copy");
  EXPECT_EQ(tree.read(folder / "taken.md"), "mine");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "elsewhere.md"));  // not written through
  EXPECT_EQ(entries_in(folder), 3u);                                    // no sibling left behind
}

}  // namespace
}  // namespace qor::base
