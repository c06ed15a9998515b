/*
 * Checks at two levels that opening a path below a workspace root does not land outside it. The
 * first fixture runs the same tests on two lookup functions of one signature, which get a path
 * with its links still in it and follow those that stay below. The second goes through
 * open_in_workspace, which works on the canonical path and reports failure as a kind plus an
 * errno. So an absolute link that points inside is refused at the first level and opens at the
 * second. The files inside and outside hold different words, so the text read tells where a
 * descriptor led.
 */
#include "qor/workspace/sandbox_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qor/testing/link_flipper.h"
#include "qor/testing/temp_tree.h"
#include "qor/workspace/sandbox.h"
#include "sandbox_open_walk.h"

namespace qor::workspace {
namespace {

namespace fs = std::filesystem;

using Opener = OpenedBeneath (*)(const fs::path&, const fs::path&, int, mode_t);

// Both lookups, the kernel's and the name-by-name one, must hold the same line.
class SandboxOpenTest : public ::testing::TestWithParam<Opener> {
 protected:
  SandboxOpenTest() : root_(tree_.mkdir("ws")) {
    tree_.write("ws/src/a.txt", "inside");
    tree_.write("outside/secret.txt", "outside");
    // A relative target is read from the folder that holds the link: src-link means ws/src, and
    // rel-out climbs from ws to its sibling folder.
    fs::create_directory_symlink("src", root_ / "src-link");
    fs::create_symlink("../a.txt", root_ / "src/up-link");  // climbs, but stays inside
    fs::create_symlink("src/a.txt", root_ / "file-link");
    fs::create_directory_symlink(tree_.path() / "outside", root_ / "out");
    fs::create_symlink("../outside/secret.txt", root_ / "rel-out");
    fs::create_symlink(root_ / "src/a.txt", root_ / "abs-in");
    // The link names itself, so following it never reaches a file and the lookup has to give up.
    fs::create_symlink("loop", root_ / "loop");
  }

  OpenedBeneath open(std::string_view relative, int flags, mode_t mode = 0) {
    // Joining with an absolute right side drops the left one, so this helper suits relative names;
    // tests with a full path call GetParam() themselves.
    return GetParam()(root_, root_ / relative, flags, mode);
  }

  static std::string read_all(const OpenedBeneath& opened) {
    // One read of up to 64 bytes covers the short fixture texts. A failed read gives "", which
    // matches neither of them.
    char buffer[64];
    ssize_t length = read(opened.fd.get(), buffer, sizeof buffer);
    return length < 0 ? "" : std::string(buffer, static_cast<std::size_t>(length));
  }

  // Must stay above root_: members are built in the order of declaration, and root_ is made inside
  // this tree.
  qor::testing::TempTree tree_;
  fs::path root_;
};

// The last name goes through ".." without rising above the root, so a lookup that banned ".."
// altogether would fail here.
TEST_P(SandboxOpenTest, FollowsLinksThatStayBelowTheRoot) {
  for (const char* name : {"src/a.txt", "src-link/a.txt", "file-link", "src/../src/a.txt"}) {
    OpenedBeneath opened = open(name, O_RDONLY);
    ASSERT_TRUE(opened.fd) << name << ": " << opened.error;
    EXPECT_EQ(read_all(opened), "inside") << name;
    // The caller did not ask for close-on-exec, so the opener has to add it; otherwise programs
    // started later would inherit the descriptor.
    EXPECT_TRUE(fcntl(opened.fd.get(), F_GETFD) & FD_CLOEXEC);
  }
  // The root itself is a valid target, though no name below it is left to look up.
  OpenedBeneath folder = GetParam()(root_, root_, O_RDONLY | O_DIRECTORY, 0);
  EXPECT_TRUE(folder.fd) << folder.error;
}

TEST_P(SandboxOpenTest, RefusesEveryWayAbove) {
  struct RefusedCase {
    const char* name;
    int flags;
    std::string error;
  };
  // The sentences differ by cause. A way out is an escape; a link at the last name under
  // O_NOFOLLOW has its own sentence even though file-link stays inside; a loop or a missing folder
  // is a plain open failure.
  const RefusedCase cases[] = {
      {"out/secret.txt", O_RDONLY, "path escapes the workspace root: "},
      {"rel-out", O_RDONLY, "path escapes the workspace root: "},
      {"out/new.txt", O_WRONLY | O_CREAT, "path escapes the workspace root: "},
      {"abs-in", O_RDONLY, "path escapes the workspace root: "},  // absolute links are refused
      {"src/../../outside/secret.txt", O_RDONLY, "path escapes the workspace root: "},
      {"file-link", O_RDONLY | O_NOFOLLOW, "refusing to follow a symbolic link: "},
      {"file-link", O_WRONLY | O_CREAT | O_NOFOLLOW, "refusing to follow a symbolic link: "},
      {"loop", O_RDONLY, "could not open "},
      {"missing/x", O_RDONLY, "could not open "},
  };
  for (const RefusedCase& c : cases) {
    // The mode matters only in the rows with O_CREAT; the others ignore it.
    OpenedBeneath opened = open(c.name, c.flags, 0644);
    EXPECT_FALSE(opened.fd) << c.name;
    // The table holds only the start of each sentence. If error is empty, substr gives "" and the
    // row fails instead of throwing.
    EXPECT_EQ(opened.error.substr(0, c.error.size()), c.error) << c.name << ": " << opened.error;
  }
  // A lookup that created the file first and checked afterwards would give the right sentence and
  // still fail here.
  EXPECT_FALSE(fs::exists(tree_.path() / "outside/new.txt"));
  EXPECT_EQ(GetParam()(root_, "/etc/hosts", O_RDONLY, 0).error,
            "path escapes the workspace root: /etc/hosts");
}

// The resolver checks a folder, then the agent swaps a link in before the file is opened.
TEST_P(SandboxOpenTest, ALinkSwappedInAfterTheCheckStillCannotLeadOut) {
  tree_.mkdir("ws/build");
  // out.txt does not exist yet and "build" is still a real folder, so the check passes; the swap
  // below makes its answer stale.
  SandboxResult checked = resolve_in_workspace(root_, "build/out.txt");
  ASSERT_TRUE(checked);
  // fs::remove takes only an empty folder, so nothing may be put into "build" before this step.
  fs::remove(root_ / "build");
  fs::create_directory_symlink(tree_.path() / "outside", root_ / "build");
  // O_NOFOLLOW covers only the last name, out.txt. The swapped link is in the middle of the path,
  // so the refusal has to come from the lookup itself.
  OpenedBeneath opened = GetParam()(root_, checked.path(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  EXPECT_FALSE(opened.fd);
  EXPECT_EQ(opened.error, "path escapes the workspace root: " + checked.path().string());
  EXPECT_FALSE(fs::exists(tree_.path() / "outside/out.txt"));

  // A new file in a real folder is created, with the mode asked for.
  OpenedBeneath created = open("src/new.txt", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  ASSERT_TRUE(created.fd) << created.error;
  // The usual umask of 022 takes nothing from 0600, so the mode can be compared exactly; 0666
  // would come out as 0644.
  EXPECT_EQ(fs::status(root_ / "src/new.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(Lookups, SandboxOpenTest,
                         ::testing::Values(&open_beneath, &open_beneath_name_by_name),
                         [](const ::testing::TestParamInfo<Opener>& info) {
                           // The index follows the order in Values, so changing that order alone
                           // would swap the names in the test report.
                           return info.index == 0 ? std::string("Kernel")
                                                  : std::string("NameByName");
                         });

std::string read_fd(int fd) {
  char buffer[64];
  ssize_t length = read(fd, buffer, sizeof buffer);
  return length < 0 ? "" : std::string(buffer, static_cast<std::size_t>(length));
}

using Failure = WorkspaceOpenFailure;

// Tree for the tests of open_in_workspace. It also holds a pipe without a writer, where a blocking
// open for reading would wait for ever, so a regression there shows as a hang.
class WorkspaceFileTest : public ::testing::Test {
 protected:
  WorkspaceFileTest() : root_(tree_.mkdir("ws")) {
    tree_.write("ws/src/a.txt", "inside");
    tree_.write("outside/secret.txt", "outside");
    fs::create_directory_symlink("src", root_ / "src-link");
    fs::create_symlink("src/a.txt", root_ / "file-link");
    fs::create_symlink(root_ / "src/a.txt", root_ / "abs-in");
    fs::create_directory_symlink(tree_.path() / "outside", root_ / "out");
    fs::create_symlink("../outside/secret.txt", root_ / "rel-out");
    fs::create_symlink("loop", root_ / "loop");
    ::mkfifo((root_ / "pipe").c_str(), 0600);
  }

  qor::testing::TempTree tree_;
  fs::path root_;
};

// Links that stay inside keep working, since the path is made canonical before it is opened.
TEST_F(WorkspaceFileTest, OpensThroughLinksThatStayInside) {
  for (const char* name : {"src/a.txt", "src-link/a.txt", "file-link", "abs-in"}) {
    WorkspaceFile opened = open_in_workspace(root_, root_ / name, O_RDONLY);
    ASSERT_TRUE(opened) << name << ": " << static_cast<int>(opened.failure) << " " << opened.error;
    EXPECT_EQ(read_fd(opened.fd.get()), "inside") << name;
    int status = fcntl(opened.fd.get(), F_GETFL);
    // Non-blocking mode must be off in what the caller gets, even if the open used it to avoid
    // waiting on a pipe.
    EXPECT_FALSE(status & O_NONBLOCK) << name;
    EXPECT_TRUE(fcntl(opened.fd.get(), F_GETFD) & FD_CLOEXEC) << name;
  }
  EXPECT_TRUE(open_in_workspace(root_, root_ / "src-link", O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(open_in_workspace(root_, root_, O_RDONLY | O_DIRECTORY));
  // Where containment is off the caller opens within "/".
  WorkspaceFile outside = open_in_workspace("/", root_ / "rel-out", O_RDONLY);
  ASSERT_TRUE(outside);
  EXPECT_EQ(read_fd(outside.fd.get()), "outside");
  // A place allowed outside may be one file.
  fs::path secret = tree_.path() / "outside/secret.txt";
  // Root and path are the same regular file here, so code that insisted on opening the root as a
  // folder would break this.
  WorkspaceFile alone = open_in_workspace(secret, secret, O_RDONLY);
  ASSERT_TRUE(alone);
  EXPECT_EQ(read_fd(alone.fd.get()), "outside");
}

TEST_F(WorkspaceFileTest, RefusesWhatLeadsOutOrIsNoRegularFile) {
  struct Case {
    const char* name;
    int flags;
    Failure failure;
    // The errno in the Failure::system rows, and 0 where the kind alone says what happened.
    int error;
  };
  // A loop counts as an escape here, while the lookups above give it as an open failure. Linux
  // opens a folder for plain reading, so the EISDIR for "src" is a rule of the function and not
  // the system's own answer.
  const Case cases[] = {
      {"out/secret.txt", O_RDONLY, Failure::escapes, 0},
      {"rel-out", O_RDONLY, Failure::escapes, 0},
      {"loop", O_RDONLY, Failure::escapes, 0},
      {"out", O_RDONLY | O_DIRECTORY, Failure::escapes, 0},
      {"missing.txt", O_RDONLY, Failure::system, ENOENT},
      {"src/a.txt/x", O_RDONLY, Failure::system, ENOTDIR},
      {"src", O_RDONLY, Failure::system, EISDIR},
      {"pipe", O_RDONLY, Failure::not_regular, 0},  // refused at once, not waited on
  };
  for (const Case& c : cases) {
    WorkspaceFile opened = open_in_workspace(root_, root_ / c.name, c.flags);
    EXPECT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.failure, c.failure) << c.name;
    EXPECT_EQ(opened.error, c.error) << c.name;
  }
}

// Adds the choice of lookup to the same tree. WithParamInterface is used because the base is
// already a ::testing::Test, and TestWithParam would bring in a second one.
class WorkspaceFileLookupTest : public WorkspaceFileTest,
                                public ::testing::WithParamInterface<Lookup> {};

// A link swapped in after the canonical form was taken is met by the descriptor walk: whichever
// lookup runs, it is refused rather than followed.
TEST_P(WorkspaceFileLookupTest, ALinkOnTheWayIsRefusedByEitherLookup) {
  // O_PATH gives a descriptor that serves as the start of a lookup and needs no read permission on
  // the folder.
  base::UniqueFd root_fd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root_fd);
  // These names come without the canonical step, so even links that stay inside are refused: a
  // canonical path holds no links, and one met on the way must have appeared since.
  for (const char* name : {"file-link", "src-link/a.txt", "out/secret.txt", "abs-in"}) {
    WorkspaceFile opened = open_below_with(root_fd.get(), name, O_RDONLY, GetParam());
    EXPECT_EQ(opened.failure, Failure::escapes) << name;
  }
  WorkspaceFile plain = open_below_with(root_fd.get(), "src/a.txt", O_RDONLY, GetParam());
  ASSERT_TRUE(plain);
  EXPECT_EQ(read_fd(plain.fd.get()), "inside");
  EXPECT_EQ(open_below_with(root_fd.get(), "pipe", O_RDONLY, GetParam()).failure,
            Failure::not_regular);
}

// Timing decides whether an open is refused or reads the inside text, so both are accepted. Only
// the outside text fails the test.
TEST_F(WorkspaceFileTest, ReadsRacingALinkFlipNeverSeeTheOutside) {
  qor::testing::LinkFlipper flipper(root_ / "notes.txt", tree_.path() / "outside/secret.txt",
                                    "inside");
  for (int i = 0; i < 500; ++i) {
    WorkspaceFile opened = open_in_workspace(root_, root_ / "notes.txt", O_RDONLY);
    if (!opened) {
      EXPECT_NE(opened.failure, Failure::none);
      continue;
    }
    std::string text = read_fd(opened.fd.get());
    ASSERT_NE(text, "outside") << "read " << i << " followed the swapped link";
  }
  // Without a single swap the loop would have proved nothing.
  EXPECT_GT(flipper.flips(), 0);
}

TEST_F(WorkspaceFileTest, MakesFoldersThroughDescriptors) {
  WorkspaceFile made = make_folders_in_workspace(root_, root_ / "new/deeper");
  ASSERT_TRUE(made) << made.error;
  EXPECT_TRUE(fs::is_directory(root_ / "new/deeper"));
  // A link on the way that stays inside is followed, so the new folder appears in ws/src.
  EXPECT_TRUE(make_folders_in_workspace(root_, root_ / "src-link/more"));
  EXPECT_TRUE(fs::is_directory(root_ / "src/more"));

  WorkspaceFile refused = make_folders_in_workspace(root_, root_ / "out/made");
  EXPECT_EQ(refused.failure, Failure::escapes);
  EXPECT_FALSE(fs::exists(tree_.path() / "outside/made"));
  WorkspaceFile blocked = make_folders_in_workspace(root_, root_ / "src/a.txt/x");
  EXPECT_EQ(blocked.error, ENOTDIR);
}

INSTANTIATE_TEST_SUITE_P(Lookups, WorkspaceFileLookupTest,
                         ::testing::Values(Lookup::kernel_first, Lookup::name_by_name),
                         [](const ::testing::TestParamInfo<Lookup>& info) {
                           // Named by value and not by index, so the order in Values may change
                           // freely.
                           return info.param == Lookup::kernel_first ? std::string("Kernel")
                                                                     : std::string("NameByName");
                         });

}  // namespace
}  // namespace qor::workspace
