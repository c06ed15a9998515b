// qor_fake_child: a scripted child program for tests of code that starts processes.
//
// Its arguments are a list of steps, run in order:
//   out TEXT       writes TEXT and a newline to standard output
//   err TEXT       writes TEXT and a newline to standard error
//   echo-stdin     copies standard input to standard output until it ends
//   read-line      reads one line of standard input and writes it back (with its newline)
//   sleep MS       sleeps MS milliseconds
//   exit CODE      exits at once with CODE
//   list-fds       writes the open descriptors, ascending, space-separated, on one line
//   ids            writes "pid P pgid G sid S"
//   env NAME       writes the value of NAME, or "<unset>"
//   cwd            writes the working folder
//   sigpipe        writes "default" or "ignored": how SIGPIPE was left to it
//   ignore-term    ignores SIGTERM from here on
//   grandchild     starts a process (in the same group) that sleeps until killed; writes its pid
// After the last step it exits with 0. An unknown step is reported on standard error, exit 99.
// Every write goes straight out (no buffering), so a reader sees each line as it is made.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <string_view>

namespace {

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The reader is gone: a child that was told to write has nothing better to do than stop.
      _exit(141);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void line(int fd, std::string_view text) { write_fd(fd, std::string(text) + "\n"); }

void sleep_ms(long ms) {
  struct timespec t {
    ms / 1000, (ms % 1000) * 1'000'000
  };
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void list_fds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    line(2, "cannot open /proc/self/fd");
    _exit(98);
  }
  std::set<int> fds;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != dirfd(dir)) fds.insert(fd);
  }
  closedir(dir);
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  line(1, text);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view step = argv[i];
    auto operand = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        line(2, "missing operand of " + std::string(step));
        _exit(99);
      }
      return argv[++i];
    };
    if (step == "out") {
      line(1, operand());
    } else if (step == "err") {
      line(2, operand());
    } else if (step == "echo-stdin") {
      char buffer[4096];
      ssize_t n;
      while ((n = read(0, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        write_fd(1, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    } else if (step == "read-line") {
      std::string text;
      char c;
      while (read(0, &c, 1) == 1) {
        text.push_back(c);
        if (c == '\n') break;
      }
      write_fd(1, text);
    } else if (step == "sleep") {
      sleep_ms(atol(std::string(operand()).c_str()));
    } else if (step == "exit") {
      _exit(atoi(std::string(operand()).c_str()));
    } else if (step == "list-fds") {
      list_fds();
    } else if (step == "ids") {
      line(1, "pid " + std::to_string(getpid()) + " pgid " + std::to_string(getpgrp()) + " sid " +
                  std::to_string(getsid(0)));
    } else if (step == "env") {
      const char* value = getenv(std::string(operand()).c_str());
      line(1, value ? value : "<unset>");
    } else if (step == "cwd") {
      char buffer[4096];
      line(1, getcwd(buffer, sizeof buffer) ? buffer : "<unknown>");
    } else if (step == "sigpipe") {
      struct sigaction old {};
      sigaction(SIGPIPE, nullptr, &old);
      line(1, old.sa_handler == SIG_IGN ? "ignored" : "default");
    } else if (step == "ignore-term") {
      signal(SIGTERM, SIG_IGN);
    } else if (step == "grandchild") {
      pid_t pid = fork();
      if (pid == 0) {
        while (true) pause();
      }
      line(1, std::to_string(pid));
    } else {
      line(2, "unknown step " + std::string(step));
      return 99;
    }
  }
  return 0;
}
