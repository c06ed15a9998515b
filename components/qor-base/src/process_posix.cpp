#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "qor/base/os_error.h"
#include "qor/base/path_search.h"
#include "qor/base/process.h"

extern char** environ;

namespace qor::base {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The child side of a pipe must not be 0, 1 or 2 already (possible when this process runs with a
// standard stream closed): dup2 onto itself would keep its close-on-exec flag.
bool lift_above_stdio(UniqueFd& fd) {
  if (fd.get() > 2) return true;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

bool make_pipe(Pipe& pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return lift_above_stdio(pipe.read) && lift_above_stdio(pipe.write);
}

std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  if (options.inherit_environment) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      env.emplace_back(*entry);
    }
  }
  for (const auto& [name, value] : options.env_changes) {
    std::erase_if(env, [&name](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
    });
    if (value) env.push_back(fmt::format("{}={}", name, *value));
  }
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's two attribute objects, released whatever happens.
struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit code {}", *code);
  if (signal) return fmt::format("signal {}", *signal);
  return "unknown exit status";
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options, std::string* error) {
  auto fail = [&](std::string reason) {
    if (error) *error = fmt::format("could not start {}: {}", options.program, reason);
    return nullptr;
  };

  std::filesystem::path program;
  if (options.program.find('/') != std::string::npos) {
    program = options.program;
  } else if (auto found = find_on_path(options.program)) {
    program = *found;
  } else {
    return fail("no such program was found on PATH");
  }
  if (!options.cwd.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.cwd, ec)) {
      return fail(fmt::format("the working folder {} does not exist", options.cwd.string()));
    }
  }

  SpawnAttributes spawn;
  Pipe pipes[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int target = 0; target < 3; ++target) {
    switch (modes[target]) {
      case Stdio::kPipe: {
        if (!make_pipe(pipes[target])) return fail(os_error_text(errno));
        int child_end = target == 0 ? pipes[target].read.get() : pipes[target].write.get();
        posix_spawn_file_actions_adddup2(&spawn.actions, child_end, target);
        break;
      }
      case Stdio::kNull:
        posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::kInherit:
        break;
    }
  }
  // Everything here is close-on-exec already; this also keeps out a descriptor that some library
  // opened without the flag.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&spawn.actions, options.cwd.c_str());
  }

  // The child starts with every signal at its default and none blocked: an ignored SIGPIPE, or a
  // mask that one of our threads had, would otherwise carry over through exec.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  posix_spawnattr_setsigdefault(&spawn.attributes, &all);
  if (options.group == ProcessGroup::kNewGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
  } else if (options.group == ProcessGroup::kNewSession) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&spawn.attributes, flags);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(options.args.size() + 1);
  argv_texts.push_back(options.program);
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<std::string> env_texts = child_environment(options);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                            envp.data());
  if (spawned != 0) return fail(os_error_text(spawned));

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->pgid_ = options.group == ProcessGroup::kInherit ? 0 : pid;
  // No one else reaps our children, so the pid cannot have been reused before this.
  child->pidfd_.reset(pidfd_open(pid));
  if (!child->pidfd_) {
    int open_error = errno;
    if (child->pgid_ > 0) {
      ::killpg(child->pgid_, SIGKILL);
    } else {
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->status_ = ExitStatus{};
    return fail(os_error_text(open_error));
  }
  child->stdin_ = std::move(pipes[0].write);
  child->stdout_ = std::move(pipes[1].read);
  child->stderr_ = std::move(pipes[2].read);
  return child;
}

ChildProcess::~ChildProcess() {
  std::lock_guard lock(mutex_);
  if (kill_on_drop_) {
    // The group first, even when the leader is already reaped: what it started may live on.
    if (pgid_ > 0 && group_live_) {
      ::killpg(pgid_, SIGKILL);
    } else if (!status_ && pidfd_) {
      pidfd_send_signal(pidfd_.get(), SIGKILL);
    }
  }
  if (!status_ && pidfd_) reap_locked(true);
}

std::optional<ExitStatus> ChildProcess::reap_locked(bool block) {
  if (status_) return status_;
  siginfo_t info{};
  int options = WEXITED | (block ? 0 : WNOHANG);
  while (true) {
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, options) ==
        0) {
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // A copy of the pidfd that an asynchronous reader made non-blocking shares that flag with
      // ours: the child is still running. A blocking reap then waits for it by poll.
      if (!block) return std::nullopt;
      struct pollfd p {
        pidfd_.get(), POLLIN, 0
      };
      ::poll(&p, 1, -1);
      continue;
    }
    // Only a reap elsewhere (which this program never does) gets here.
    status_ = ExitStatus{};
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;  // still running
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  status_ = status;
  // While a member lives the group id stays reserved; once the group is empty the id may come
  // back as another process's group, which must never be signalled in its place.
  if (pgid_ > 0 && ::killpg(pgid_, 0) != 0 && errno == ESRCH) group_live_ = false;
  return status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  return reap_locked(false);
}

ExitStatus ChildProcess::wait() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (auto status = reap_locked(false)) return *status;
    }
    // Waiting outside the lock keeps signal() usable from another thread meanwhile.
    struct pollfd p {
      pidfd_.get(), POLLIN, 0
    };
    ::poll(&p, 1, -1);
  }
}

std::optional<std::string> ChildProcess::signal(int signal) {
  std::lock_guard lock(mutex_);
  if (pgid_ > 0 && group_live_) {
    if (::killpg(pgid_, signal) == 0) return std::nullopt;
    int group_error = errno;
    if (status_) {
      if (group_error == ESRCH) group_live_ = false;
      return os_error_text(group_error);
    }
    // The child may have left its group; it is still ours to signal while unreaped.
    if (pidfd_send_signal(pidfd_.get(), signal) != 0) return os_error_text(group_error);
    return std::nullopt;
  }
  if (status_) return os_error_text(ESRCH);
  if (pidfd_send_signal(pidfd_.get(), signal) != 0) return os_error_text(errno);
  return std::nullopt;
}

std::optional<std::string> ChildProcess::kill() { return signal(SIGKILL); }

std::optional<std::string> ChildProcess::write_stdin(std::string_view bytes) {
  return write_all(stdin_.get(), bytes);
}

std::optional<std::string> launch_detached(const SpawnOptions& options, pid_t* pid) {
  SpawnOptions detached = options;
  detached.stdin_mode = Stdio::kNull;
  detached.stdout_mode = Stdio::kNull;
  detached.stderr_mode = Stdio::kNull;
  detached.group = ProcessGroup::kNewSession;
  std::string error;
  std::unique_ptr<ChildProcess> child = ChildProcess::spawn(detached, &error);
  if (!child) return error;
  // Its session lives on after it: only the reap is ours.
  child->kill_on_drop_ = false;
  if (pid) *pid = child->pid();
  ChildProcess* raw = child.get();
  try {
    std::thread([raw] {
      std::unique_ptr<ChildProcess> owned(raw);
      pthread_setname_np(pthread_self(), "qor-reaper");
      owned->wait();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to wait for it the program still runs; it stays a zombie once it ends.
  }
  (void)child.release();  // the reaper thread owns it now
  return std::nullopt;
}

}  // namespace qor::base
