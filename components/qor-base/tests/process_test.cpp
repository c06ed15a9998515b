/*
 * Runs real child processes and checks their streams, environment, folder, process group, exit
 * status and clean-up. The child is a helper program that carries out the steps given as its
 * arguments in order, so a test scripts it with words such as "out" or "sleep". fake() packs the
 * steps into SpawnOptions and start() spawns them. A line read from a pipe tells a test how far
 * the child has come, while deaths and reaps are polled for with a time limit. Some tests change
 * state of the whole process, such as its environment, its SIGPIPE disposition or its descriptor
 * limit.
 */
#include "qor/base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qor/testing/fake_child.h"
#include "qor/testing/temp_tree.h"

namespace qor::base {
namespace {

// Options that run the helper child with `steps`. The rest keeps its defaults, under which all
// three streams are pipes.
SpawnOptions fake(std::vector<std::string> steps) {
  SpawnOptions options;
  options.program = qor::testing::fake_child_path();
  options.args = std::move(steps);
  return options;
}

// Spawns a child and reports the reason if that fails. EXPECT does not end the test, so null can
// still be returned and callers must check for it before they use the child.
std::unique_ptr<ChildProcess> start(const SpawnOptions& options) {
  std::string error;
  auto child = ChildProcess::spawn(options, &error);
  EXPECT_NE(child, nullptr) << error;
  return child;
}

// One line from `fd`, without its newline.
std::string read_line(int fd) {
  // One byte is read at a time, so that nothing after the newline is taken from the pipe and lost
  // to a later read. End of file or an error also ends the line, which then holds what came
  // before.
  std::string text;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') text.push_back(c);
  return text;
}

// Reads up to end of file, which a pipe gives only once every copy of its write end is closed. It
// therefore blocks for as long as the child, or a descendant that inherited the stream, keeps it
// open.
std::string read_all(UniqueFd& fd) {
  std::string error;
  auto text = read_to_end(fd.get(), &error);
  EXPECT_TRUE(text.has_value()) << error;
  return text.value_or("");
}

// Whether `pid` has ended: gone, or a zombie that is no longer our business (an orphan waits for
// whoever adopts it). Polls for a while, since a kill takes effect asynchronously.
bool ends_soon(pid_t pid) {
  // 1000 rounds of 10 ms give the process about ten seconds to end.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // With no such process the file cannot be opened, and getline fails.
    if (!std::getline(stat, text)) return true;
    // The program name stands in parentheses and may itself hold spaces or a ')', so the state is
    // counted from the last one: in "42 (a) b) Z 1" it is the Z two places after the second ')'.
    std::size_t close = text.rfind(')');
    if (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether `pid` is entirely gone (reaped), polling for a while.
bool reaped_soon(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie still does, so ESRCH
    // means that it has been reaped too.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ChildProcess, PipesAllThreeStreamsAndGivesTheExitCode) {
  auto child = start(fake({"out", "hello", "err", "oops", "echo-stdin", "exit", "7"}));
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->write_stdin("line one\nline two"), std::nullopt);
  // echo-stdin goes on until end of file, so without this close the child would not reach its exit
  // step and the reads below would wait forever.
  child->close_stdin();
  EXPECT_EQ(read_all(child->stdout_pipe()), "hello\nline one\nline two");
  EXPECT_EQ(read_all(child->stderr_pipe()), "oops\n");
  ExitStatus status = child->wait();
  EXPECT_EQ(status, (ExitStatus{7, std::nullopt}));
  EXPECT_FALSE(status.success());
  EXPECT_EQ(status.describe(), "exit code 7");
  EXPECT_EQ(child->try_wait(), status) << "the status is kept once reaped";
}

TEST(ChildProcess, SeesOnlyItsThreeStandardStreams) {
  // A descriptor of ours that was opened without close-on-exec must not reach the child either.
  int leaky = dup(2);
  // A number below 3 would be a standard stream, which the child is meant to have; a failed dup,
  // -1, is caught here too.
  ASSERT_GE(leaky, 3);
  // With kNull the child still has descriptors 0 and 2, so the list is the same in both modes. Its
  // stdout stays a pipe, since the list is read from there.
  for (Stdio mode : {Stdio::kPipe, Stdio::kNull}) {
    SpawnOptions options = fake({"list-fds"});
    options.stdin_mode = mode;
    options.stderr_mode = mode;
    auto child = start(options);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(read_all(child->stdout_pipe()), "0 1 2\n");
    EXPECT_TRUE(child->wait().success());
  }
  close(leaky);
}

TEST(ChildProcess, TheDescriptorsWeKeepAreCloseOnExec) {
  auto child = start(fake({"echo-stdin"}));
  ASSERT_NE(child, nullptr);
  for (int fd : {child->pidfd(), child->stdin_pipe().get(), child->stdout_pipe().get(),
                 child->stderr_pipe().get()}) {
    // Without this flag a program started later could inherit our end of a pipe and keep it open,
    // so that the child would not see its input end.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }
}

TEST(ChildProcess, NullAndInheritedStreams) {
  SpawnOptions options = fake({"out", "to nowhere", "read-line"});
  options.stdin_mode = Stdio::kNull;
  options.stdout_mode = Stdio::kNull;
  options.stderr_mode = Stdio::kInherit;
  auto child = start(options);
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->stdin_pipe().valid());
  EXPECT_FALSE(child->stdout_pipe().valid());
  EXPECT_FALSE(child->stderr_pipe().valid());
  // There is no pipe to write to, so the write fails with EBADF, number 9.
  EXPECT_EQ(child->write_stdin("x"), "Bad file descriptor (os error 9)");
  // /dev/null gives end of file at once, so read-line returns.
  EXPECT_TRUE(child->wait().success());
}

TEST(ChildProcess, EnvironmentIsInheritedWithChangesOrGivenWhole) {
  setenv("QOR_TEST_KEPT", "kept", 1);
  setenv("QOR_TEST_GONE", "gone", 1);
  // Each "env" step prints one variable, or <unset>. QOR_TEST_KEPTX begins with the whole of
  // QOR_TEST_KEPT, so a comparison by prefix would mix the two up.
  SpawnOptions options = fake({"env", "QOR_TEST_KEPT", "env", "QOR_TEST_GONE", "env",
                               "QOR_TEST_NEW", "env", "QOR_TEST_KEPTX"});
  options.env_changes = {{"QOR_TEST_GONE", std::nullopt},
                         {"QOR_TEST_NEW", "a=b c"},
                         {"QOR_TEST_KEPTX", "prefix is not the name"}};
  auto child = start(options);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(read_all(child->stdout_pipe()), "kept\n<unset>\na=b c\nprefix is not the name\n");

  // Now the child gets the listed variables alone: QOR_TEST_KEPT is still set in this process, but
  // reads as unset in the child.
  options.inherit_environment = false;
  options.env_changes = {{"QOR_TEST_NEW", "only"}};
  child = start(options);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(read_all(child->stdout_pipe()), "<unset>\n<unset>\nonly\n<unset>\n");
}

TEST(ChildProcess, RunsInTheGivenWorkingFolder) {
  qor::testing::TempTree tree;
  auto folder = tree.mkdir("work dir");
  SpawnOptions options = fake({"cwd"});
  options.cwd = folder;
  auto child = start(options);
  ASSERT_NE(child, nullptr);
  // The child reports its folder with links resolved, and the temporary folder may be reached
  // through one, so the expected path is resolved as well.
  EXPECT_EQ(read_all(child->stdout_pipe()), std::filesystem::canonical(folder).string() + "\n");
}

TEST(ChildProcess, StartsInItsOwnGroupOrSession) {
  struct Case {
    ProcessGroup group;
    bool own_group;
    bool own_session;
  } cases[] = {{ProcessGroup::kNewGroup, true, false},
               {ProcessGroup::kNewSession, true, true},
               {ProcessGroup::kInherit, false, false}};
  for (const auto& c : cases) {
    SpawnOptions options = fake({"ids"});
    options.group = c.group;
    auto child = start(options);
    ASSERT_NE(child, nullptr);
    pid_t pid = child->pid();
    // The leader of a new session also leads a new group, so with kNewSession the pid, group and
    // session are all the same number. With kInherit, group and session are those of this test
    // process.
    pid_t pgid = c.own_group ? pid : getpgrp();
    pid_t sid = c.own_session ? pid : getsid(0);
    EXPECT_EQ(read_all(child->stdout_pipe()), "pid " + std::to_string(pid) + " pgid " +
                                                  std::to_string(pgid) + " sid " +
                                                  std::to_string(sid) + "\n");
    // 0 stands for a child without a group of its own.
    EXPECT_EQ(child->process_group(), c.own_group ? pid : 0);
  }
}

TEST(ChildProcess, TheChildDoesNotInheritOurIgnoredSigpipe) {
  // An ignored signal stays ignored across exec, unlike one with a handler, so the spawn itself
  // has to restore the default for the child.
  ignore_sigpipe();
  auto child = start(fake({"sigpipe"}));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(read_all(child->stdout_pipe()), "default\n");
}

TEST(ChildProcess, AKilledChildIsReaped) {
  auto child = start(fake({"sleep", "600000"}));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  ASSERT_EQ(child->kill(), std::nullopt);
  ExitStatus status = child->wait();
  // A child ended by a signal has no exit code; the status holds one or the other.
  EXPECT_EQ(status, (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_EQ(status.describe(), "signal 9");
  EXPECT_TRUE(reaped_soon(child->pid())) << "a zombie was left behind";
}

// An asynchronous wait elsewhere works on a copy of the pidfd and makes it non-blocking, which the
// copy shares with ours: that must neither end a running child early nor leave a zombie.
TEST(ChildProcess, ANonBlockingCopyOfThePidfdChangesNoReap) {
  auto child = start(fake({"sleep", "600000"}));
  ASSERT_NE(child, nullptr);
  UniqueFd copy(::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 0));
  ASSERT_TRUE(copy);
  // With this flag, waitid on a pidfd fails with EAGAIN for a running child instead of waiting.
  // try_wait must not take that for an end, and destruction must still wait until the killed child
  // can be reaped.
  ASSERT_EQ(::fcntl(copy.get(), F_SETFL, ::fcntl(copy.get(), F_GETFL) | O_NONBLOCK), 0);
  EXPECT_EQ(child->try_wait(), std::nullopt) << "a running child was taken for ended";
  pid_t pid = child->pid();
  child.reset();
  EXPECT_TRUE(reaped_soon(pid)) << "the child was left a zombie";
}

TEST(ChildProcess, AKillFromAnotherThreadEndsABlockedWait) {
  auto child = start(fake({"sleep", "600000"}));
  ASSERT_NE(child, nullptr);
  std::thread killer([&] {
    // The pause lets the wait below block first. Should the kill come earlier after all, the
    // result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child->kill();
  });
  EXPECT_EQ(child->wait().signal, SIGKILL);
  killer.join();
}

TEST(ChildProcess, SignalsReachTheWholeGroup) {
  auto child = start(fake({"ignore-term", "out", "ready", "read-line"}));
  ASSERT_NE(child, nullptr);
  // "ready" is printed after the ignore-term step, so once it is read SIGTERM can no longer end
  // the child. Sent earlier, the signal might kill it.
  EXPECT_EQ(read_line(child->stdout_pipe().get()), "ready");
  ASSERT_EQ(child->signal(SIGTERM), std::nullopt);
  // Ignored, so it still answers.
  ASSERT_EQ(child->write_stdin("still here\n"), std::nullopt);
  EXPECT_EQ(read_line(child->stdout_pipe().get()), "still here");
  EXPECT_TRUE(child->wait().success());
  // After the wait nothing is left in the group, so the kill reports ESRCH, number 3.
  EXPECT_EQ(child->kill(), "No such process (os error 3)");
}

TEST(ChildProcess, DestructionKillsTheWholeGroupAndReaps) {
  auto child = start(fake({"ignore-term", "grandchild", "sleep", "600000"}));
  ASSERT_NE(child, nullptr);
  pid_t pid = child->pid();
  // The grandchild step prints the pid of the process it started, so reading it also makes sure
  // that the grandchild exists before the group is killed.
  pid_t grandchild = std::stoi(read_line(child->stdout_pipe().get()));
  ASSERT_GT(grandchild, 0);
  // The child ignores SIGTERM, so only a signal that cannot be ignored ends it here.
  child.reset();
  EXPECT_TRUE(reaped_soon(pid)) << "the child was left a zombie";
  EXPECT_TRUE(ends_soon(grandchild)) << "the grandchild outlived its group";
}

TEST(ChildProcess, DestructionAfterTheLeaderExitedStillEndsItsGroup) {
  auto child = start(fake({"grandchild", "exit", "0"}));
  ASSERT_NE(child, nullptr);
  pid_t grandchild = std::stoi(read_line(child->stdout_pipe().get()));
  // The leader is now reaped, but its group lives on while the grandchild is in it, so the group
  // can still be signalled by the old number.
  EXPECT_TRUE(child->wait().success());
  child.reset();
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(ChildProcess, WritingToAChildThatIsGoneFailsWithBrokenPipe) {
  // Default disposition first, so the test proves ignore_sigpipe() is what saves the program.
  signal(SIGPIPE, SIG_DFL);
  ignore_sigpipe();
  auto child = start(fake({"exit", "0"}));
  ASSERT_NE(child, nullptr);
  // Until the child has ended, its end of the pipe may still be open, and a short write would then
  // succeed into the pipe's buffer.
  child->wait();
  EXPECT_EQ(child->write_stdin("anyone there?\n"), "Broken pipe (os error 32)");
  // A large write, which fills the pipe first on a live reader, fails the same way.
  EXPECT_EQ(child->write_stdin(std::string(1 << 20, 'x')), "Broken pipe (os error 32)");
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The soft limit is set to 256 below, so the hard one has to be well above that for the raise to
  // show.
  if (before.rlim_max < 512) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // The limit holds for the whole process, so it is put back for the tests that follow.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST(ChildProcess, StartFailuresNameTheProgramAndTheReason) {
  qor::testing::TempTree tree;
  auto not_executable = tree.write("notes.txt", "text");
  chmod(not_executable.c_str(), 0644);
  // A bare name is looked up on PATH and has its own message, while a path fails with the system's
  // error. A missing working folder gives the same errno as a missing program, so the last case
  // checks that the message tells them apart.
  struct Case {
    std::string program;
    std::filesystem::path cwd;
    std::string error;
  } cases[] = {
      {"qor-no-such-program-anywhere",
       {},
       "could not start qor-no-such-program-anywhere: no such program was found on PATH"},
      {(tree.path() / "missing").string(),
       {},
       "could not start " + (tree.path() / "missing").string() +
           ": No such file or directory (os error 2)"},
      {not_executable.string(),
       {},
       "could not start " + not_executable.string() + ": Permission denied (os error 13)"},
      {qor::testing::fake_child_path(), tree.path() / "gone",
       "could not start " + qor::testing::fake_child_path() + ": the working folder " +
           (tree.path() / "gone").string() + " does not exist"},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.program = c.program;
    options.cwd = c.cwd;
    std::string error;
    EXPECT_EQ(ChildProcess::spawn(options, &error), nullptr) << c.program;
    EXPECT_EQ(error, c.error);
  }
}

TEST(ChildProcess, ABareNameIsFoundAlongPath) {
  auto program = std::filesystem::path(qor::testing::fake_child_path());
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", ("relative:" + program.parent_path().string()).c_str(), 1);
  SpawnOptions options;
  options.program = program.filename().string();
  options.args = {"out", "found"};
  auto child = start(options);
  // Put back before the ASSERT, which would leave the test early and keep the changed PATH.
  setenv("PATH", old.c_str(), 1);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(read_all(child->stdout_pipe()), "found\n");
}

TEST(LaunchDetached, RunsInItsOwnSessionAndIsReapedWhenItEnds) {
  qor::testing::TempTree tree;
  pid_t pid = 0;
  ASSERT_EQ(launch_detached(fake({"exit", "0"}), &pid), std::nullopt);
  ASSERT_GT(pid, 0);
  // Nothing in this test waits for the program, so launch_detached itself must see to the reaping.
  EXPECT_TRUE(reaped_soon(pid)) << "the detached program stayed a zombie";

  SpawnOptions missing;
  missing.program = (tree.path() / "missing").string();
  EXPECT_NE(launch_detached(missing), std::nullopt);
}

TEST(LaunchDetached, OutlivesItsLauncherObject) {
  pid_t pid = 0;
  ASSERT_EQ(launch_detached(fake({"sleep", "600000"}), &pid), std::nullopt);
  // The leader of a session has its own pid as the session id.
  EXPECT_EQ(getsid(pid), pid);
  // No object owns the process, so without the kill that follows it would sleep on after the test.
  EXPECT_EQ(::kill(pid, 0), 0) << "a detached program must keep running";
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(reaped_soon(pid));
}

}  // namespace
}  // namespace qor::base
