// Pseudo terminals on Linux: a master/slave pair from /dev/ptmx, the shell started with
// posix_spawn in a session of its own with the slave as its controlling terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "qor/base/os_error.h"
#include "qor/base/unique_fd.h"
#include "qor/pty/console.h"
#include "wakeup.h"

namespace qor::pty {
namespace {

using base::UniqueFd;

// Waits until `fd` is ready for `events` or `stop` is raised; false when stopped.
bool wait_ready(int fd, short events, const Wakeup& stop) {
  pollfd entries[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(entries, 2, -1) >= 0) break;
    if (errno != EINTR) return false;
  }
  return (entries[1].revents & POLLIN) == 0;
}

class PosixWriter : public ConsoleWriter {
 public:
  PosixWriter(UniqueFd fd, const Wakeup& cancel) : fd_(std::move(fd)), cancel_(cancel) {}

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The master is non-blocking: a shell that does not read its input must not hold the
      // session thread, which has to stay free to carry out a kill.
      if (n < 0 && errno == EAGAIN) {
        if (!wait_ready(fd_.get(), POLLOUT, cancel_)) return false;
        continue;
      }
      return false;
    }
    return true;
  }

 private:
  UniqueFd fd_;
  const Wakeup& cancel_;
};

class PosixReader : public ConsoleReader {
 public:
  PosixReader(UniqueFd fd, std::shared_ptr<Wakeup> closed)
      : fd_(std::move(fd)), closed_(std::move(closed)) {}

  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    for (;;) {
      // Closing a descriptor does not wake a thread blocked reading it, so the console's closing
      // is announced through the wakeup polled beside the master.
      if (!wait_ready(fd_.get(), POLLIN, *closed_)) return 0;
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return n;
      if (errno == EINTR || errno == EAGAIN) continue;
      // EIO: every holder of the slave side has closed it; the shell has gone.
      if (errno == EIO) return 0;
      return -1;
    }
  }

 private:
  UniqueFd fd_;
  std::shared_ptr<Wakeup> closed_;
};

class PosixConsole : public Console {
 public:
  PosixConsole(UniqueFd master, UniqueFd slave, std::string slave_path)
      : master_(std::move(master)), slave_(std::move(slave)), slave_path_(std::move(slave_path)) {}

  ~PosixConsole() override {
    slave_.reset();
    if (pid_ > 0) {
      // The whole group, so a shell that ignores the hang-up does not outlive its terminal. The
      // unreaped child keeps its pid (and so the group id) from being reused until waitpid.
      kill();
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    master_.reset();
    closed_->raise();
  }

  bool spawn(const ConsoleCommand& command, std::string* error) override {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    // The desktop program ignores SIGPIPE; the shell and its children must not inherit that.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
    // Opened after setsid and without O_NOCTTY, the slave becomes the new session's controlling
    // terminal, which job control and /dev/tty need.
    posix_spawn_file_actions_addopen(&actions, 0, slave_path_.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);

    std::vector<char*> argv{const_cast<char*>(command.program.c_str()), nullptr};
    std::vector<char*> envp;
    envp.reserve(command.env.size() + 1);
    for (const std::string& entry : command.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      *error = base::os_error_text(command.program, rc);
      return false;
    }
    pid_ = pid;
    // The shell holds the slave now; ours would keep the stream open after the shell has gone.
    slave_.reset();
    return true;
  }

  std::unique_ptr<ConsoleWriter> take_writer(const Wakeup& cancel, std::string* error) override {
    UniqueFd fd(::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) {
      *error = base::os_error_text(errno);
      return nullptr;
    }
    return std::make_unique<PosixWriter>(std::move(fd), cancel);
  }

  std::unique_ptr<ConsoleReader> clone_reader(std::string* error) override {
    UniqueFd fd(::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) {
      *error = base::os_error_text(errno);
      return nullptr;
    }
    return std::make_unique<PosixReader>(std::move(fd), closed_);
  }

  bool resize(std::uint16_t cols, std::uint16_t rows) override {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    return ::ioctl(master_.get(), TIOCSWINSZ, &size) == 0;
  }

  void kill() override {
    if (pid_ <= 0) return;
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  }

 private:
  UniqueFd master_;
  UniqueFd slave_;
  std::string slave_path_;
  pid_t pid_ = -1;
  std::shared_ptr<Wakeup> closed_ = std::make_shared<Wakeup>();
};

class PosixConsoles : public ConsoleSystem {
 public:
  std::unique_ptr<Console> open(std::uint16_t cols, std::uint16_t rows,
                                std::string* error) override {
    // posix_openpt rather than openpty: every descriptor of ours is close-on-exec from the start,
    // so no other thread's child can inherit it.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128];
    UniqueFd slave;
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    int flags = -1;
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0 ||
        !(slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC))) ||
        ::ioctl(master.get(), TIOCSWINSZ, &size) != 0 ||
        (flags = ::fcntl(master.get(), F_GETFL)) < 0 ||
        ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      *error = base::os_error_text(errno);
      return nullptr;
    }
    return std::make_unique<PosixConsole>(std::move(master), std::move(slave), name);
  }
};

}  // namespace

std::shared_ptr<ConsoleSystem> system_consoles() {
  static const std::shared_ptr<ConsoleSystem> consoles = std::make_shared<PosixConsoles>();
  return consoles;
}

}  // namespace qor::pty
