#pragma once

// Child processes: started from an argument vector (never through a shell), with each standard
// stream piped, on /dev/null or inherited, in a process group (or session) of their own so that a
// kill reaches everything they started. Every descriptor this layer makes is close-on-exec, and
// the child sees only its three standard streams.
//
// A child is waited for through its pidfd (never waitpid(-1), so no other child of the program is
// ever reaped by mistake), and a ChildProcess that goes away kills its group and reaps the child:
// no zombie and no orphaned grandchild stays behind.
//
// The pipe ends and the pidfd are plain descriptors, so an asynchronous reader elsewhere can wrap
// them (take_stdout() and friends hand the ownership over).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor/base/fd_io.h"
#include "qor/base/unique_fd.h"

namespace qor::base {

// Ignores SIGPIPE for the whole process, so that writing to a pipe whose reader is gone fails
// with "Broken pipe (os error 32)" instead of ending the program. Mains call it first thing.
void ignore_sigpipe();

// Raises the soft limit on open descriptors to the hard one, so a crowd of connections or watched
// files meets the system's ceiling rather than the small default. Mains call it at start.
void raise_descriptor_limit();

enum class Stdio {
  kPipe,     // a pipe to this process
  kNull,     // /dev/null
  kInherit,  // this process's own stream
};

enum class ProcessGroup {
  kNewGroup,    // a process group of its own (the child is its leader)
  kNewSession,  // a session of its own, with no controlling terminal
  kInherit,     // stays in this process's group (a kill then reaches the child alone)
};

struct SpawnOptions {
  // A path, or a bare name looked up along this process's PATH (find_on_path).
  std::string program;
  // The arguments after argv[0]; argv[0] is `program` as given.
  std::vector<std::string> args;
  // The child's working folder; empty for this process's.
  std::filesystem::path cwd;
  // false starts from an empty environment (give the whole of it in env_changes).
  bool inherit_environment = true;
  // Applied in order over the starting environment: a value sets the variable, nothing removes
  // it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
  Stdio stdin_mode = Stdio::kPipe;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
  ProcessGroup group = ProcessGroup::kNewGroup;
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code == 0; }
  // "exit code N" or "signal N".
  std::string describe() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Starts a program that runs on its own (a file manager, another window of this program): in a
// session of its own, all three streams on /dev/null. It is reaped in the background when it ends,
// so it never stays a zombie. `options`' stdio and group fields are ignored. Gives nothing on
// success (and the child's pid through `pid`), else one sentence.
std::optional<std::string> launch_detached(const SpawnOptions& options, pid_t* pid = nullptr);

class ChildProcess {
 public:
  // Starts a child. Gives nothing and sets `error` to one sentence naming the program when it
  // cannot be started (not found, not executable, working folder missing, out of resources).
  static std::unique_ptr<ChildProcess> spawn(const SpawnOptions& options, std::string* error);

  // Kills the group (or the child) and reaps the child, unless it was already reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The process group the child leads, or 0 when it stayed in ours.
  pid_t process_group() const { return pgid_; }
  // Readable once the child has ended (poll it, or wrap it for an asynchronous wait, then call
  // try_wait()). Owned by this object.
  int pidfd() const { return pidfd_.get(); }

  // The pipe ends (of streams spawned as kPipe); invalid once taken or for other modes.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Writes to the child's standard input (see write_all); fails when it was not piped or was
  // taken or closed.
  std::optional<std::string> write_stdin(std::string_view bytes);
  // Closes the child's standard input, so it reads end of file.
  void close_stdin() { stdin_.reset(); }

  // The exit status when the child has ended (reaping it), else nothing. Does not block.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child has ended and gives its status.
  ExitStatus wait();

  // Sends `signal` to the child's whole group (own group or session), else to the child alone.
  // Gives nothing on success, else the operating system's description. After the child has been
  // reaped only what is left of its group is signalled (its pid may belong to another process by
  // then), and nothing once that group was seen empty.
  std::optional<std::string> signal(int signal);
  // SIGKILL to the group (see signal()).
  std::optional<std::string> kill();

  // Safe for concurrent use by multiple threads, except the pipe accessors, which belong to the
  // one owner of each stream.

 private:
  friend std::optional<std::string> launch_detached(const SpawnOptions& options, pid_t* pid);

  ChildProcess() = default;
  std::optional<ExitStatus> reap_locked(bool block);

  pid_t pid_ = -1;
  pid_t pgid_ = 0;
  UniqueFd pidfd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::mutex mutex_;
  std::optional<ExitStatus> status_;
  // Whether destruction kills the group; a detached launch leaves its session alone.
  bool kill_on_drop_ = true;
  // False once the group was seen empty after the reap: its id may be reused from then on.
  bool group_live_ = true;
};

}  // namespace qor::base
