// Cold start of the desktop program: the "ready in" figure (process start to the page's first
// paint) over repeated starts, each with a fresh home folder so nothing is cached between runs.
// Runs under the display in DISPLAY, or starts its own Xvfb when there is none.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "qor/base/process.h"

namespace {

using qor::base::ChildProcess;
using qor::base::SpawnOptions;
using qor::base::Stdio;

// Reads lines from `fd` until one matches or `timeout` passes.
std::optional<std::string> wait_for_line(int fd, const std::regex& pattern,
                                         std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buffer;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      std::smatch match;
      if (std::regex_search(line, match, pattern)) return match[1].str();
    }
  }
  return std::nullopt;
}

// A virtual display for the whole run when none is given.
struct Display {
  std::unique_ptr<ChildProcess> server;
  std::string name;

  Display() {
    if (const char* given = std::getenv("DISPLAY"); given != nullptr && *given != '\0') {
      name = given;
      return;
    }
    SpawnOptions options;
    options.program = "Xvfb";
    options.args = {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
    options.stdin_mode = Stdio::kNull;
    options.stderr_mode = Stdio::kNull;
    std::string error;
    server = ChildProcess::spawn(options, &error);
    if (!server) return;
    auto number =
        wait_for_line(server->stdout_pipe().get(), std::regex("^(\\d+)"), std::chrono::seconds(20));
    if (number) name = ":" + *number;
  }
};

void BM_ReadyIn(benchmark::State& state) {
  static Display display;
  if (display.name.empty()) {
    state.SkipWithError("no display: neither DISPLAY nor Xvfb");
    return;
  }
  static int counter = 0;
  const std::regex ready("ready in (\\d+) ms \\(process start to first paint\\)");
  for (auto _ : state) {
    auto home = std::filesystem::temp_directory_path() /
                ("qor-bench-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(home / "runtime");
    SpawnOptions options;
    options.program = QOR_SHELL_PROGRAM;
    options.stdin_mode = Stdio::kNull;
    options.stdout_mode = Stdio::kNull;
    options.env_changes = {{"DISPLAY", display.name},
                           {"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                           {"QOR_LOG_STDERR", "1"}};
    std::string error;
    auto shell = ChildProcess::spawn(options, &error);
    if (!shell) {
      state.SkipWithError(error.c_str());
      break;
    }
    auto ms = wait_for_line(shell->stderr_pipe().get(), ready, std::chrono::seconds(60));
    shell.reset();  // kills and reaps it
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!ms) {
      state.SkipWithError("the window did not report \"ready in\"");
      break;
    }
    state.SetIterationTime(std::stod(*ms) / 1000.0);
  }
}

BENCHMARK(BM_ReadyIn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);  // mean, median and spread of nine cold starts

}  // namespace
