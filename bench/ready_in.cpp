// Cold start of the desktop program: the "ready in" figure (process start to the page's first
// paint) over repeated starts, each with a fresh home folder so nothing is cached between runs.
// Runs under the display in DISPLAY, or starts its own Xvfb when there is none.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A new, empty home folder for one cold start.
std::filesystem::path fresh_home() {
  static int counter = 0;
  auto home = std::filesystem::temp_directory_path() /
              ("qor-bench-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(home / "runtime");
  return home;
}

// `program` on `display` with every per-user folder inside `home`, so nothing is cached.
SpawnOptions start_options(const std::string& display, const char* program,
                           const std::filesystem::path& home) {
  SpawnOptions options;
  options.program = program;
  options.stdin_mode = Stdio::kNull;
  options.stdout_mode = Stdio::kNull;
  options.env_changes = {{"DISPLAY", display},
                         {"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / "config").string()},
                         {"XDG_CACHE_HOME", (home / "cache").string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                         {"QOR_LOG_STDERR", "1"}};
  return options;
}

void BM_ReadyIn(benchmark::State& state) {
  static Display display;
  if (display.name.empty()) {
    state.SkipWithError("no display: neither DISPLAY nor Xvfb");
    return;
  }
  const std::regex ready("ready in (\\d+) ms \\(process start to first paint\\)");
  for (auto _ : state) {
    auto home = fresh_home();
    SpawnOptions options = start_options(display.name, QOR_SHELL_PROGRAM, home);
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

// Memory of a process tree, in bytes. PSS splits file-backed pages with every other process that
// maps them, so other WebKit programs on the machine move it; private pages are mapped by one
// process only (a library page counts as private while nothing else on the machine maps it).
struct TreeMemory {
  double pss = 0;
  double private_bytes = 0;
};

// The memory of `pid` and every process below it.
TreeMemory tree_memory(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  TreeMemory total;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) total.pss += std::stod(line.substr(4)) * 1024;
      if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
        total.private_bytes += std::stod(line.substr(line.find(':') + 1)) * 1024;
      }
    }
    for (pid_t child : children[pid]) pending.push_back(child);
  }
  return total;
}

struct ColdStart {
  double ms = 0;
  TreeMemory memory;
};

// Starts `program` (with `args`) with a fresh home, times spawn to the line `ready` on its standard
// error, and reads its process tree's memory after it has been idle for 15 s: the web engine hands
// what a page's start-up freed back to the system only some 10 s after the load, so an earlier
// reading counts passing garbage as the program's lasting cost.
std::optional<ColdStart> cold_start(const std::string& display, const char* program,
                                    const std::regex& ready, std::vector<std::string> args = {}) {
  constexpr auto settle = std::chrono::seconds(15);
  auto home = fresh_home();
  SpawnOptions options = start_options(display, program, home);
  options.args = std::move(args);
  std::string error;
  auto start = std::chrono::steady_clock::now();
  auto process = ChildProcess::spawn(options, &error);
  std::optional<ColdStart> result;
  if (process) {
    auto line = wait_for_line(process->stderr_pipe().get(), ready, std::chrono::seconds(60));
    auto end = std::chrono::steady_clock::now();
    if (line) {
      // Idle: the page has painted and nothing is asked of it.
      std::this_thread::sleep_for(settle);
      result = ColdStart{std::chrono::duration<double, std::milli>(end - start).count(),
                         tree_memory(process->pid())};
    }
    process.reset();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}

// The folder whose memory the opened-folder start measures (QOR_BENCH_FOLDER, else /usr/include:
// about 25,000 files).
std::string opened_folder() {
  const char* given = std::getenv("QOR_BENCH_FOLDER");
  return given != nullptr && *given != '\0' ? given : "/usr/include";
}

// Nine cold starts of the floor program and of the workbench, alternating, timed from spawn;
// the counters hold both medians and their ratios (the iteration time is the workbench's). Each
// round also starts the workbench on a large folder and reads its PSS once the folder is open
// (the tree drawn, the watcher set, the file-name index built) beside the idle start's.
void BM_ReadyInBesideFloor(benchmark::State& state) {
  static Display display;
  if (display.name.empty()) {
    state.SkipWithError("no display: neither DISPLAY nor Xvfb");
    return;
  }
  const std::regex floor_ready("(floor ready)");
  const std::regex shell_ready("(ready in \\d+ ms)");
  const std::regex folder_open("(Workspace opened: )");
  const std::string folder = opened_folder();
  std::vector<double> floor_ms, shell_ms, floor_pss, shell_pss, opened_pss, floor_private,
      shell_private;
  for (auto _ : state) {
    for (int round = 0; round < 9; ++round) {
      auto floor = cold_start(display.name, QOR_FLOOR_PROGRAM, floor_ready);
      auto shell = cold_start(display.name, QOR_SHELL_PROGRAM, shell_ready);
      auto opened =
          cold_start(display.name, QOR_SHELL_PROGRAM, folder_open, {"--workspace", folder});
      if (!floor || !shell || !opened) {
        state.SkipWithError("a program did not report its first paint or the opened folder");
        return;
      }
      floor_ms.push_back(floor->ms);
      shell_ms.push_back(shell->ms);
      floor_pss.push_back(floor->memory.pss);
      shell_pss.push_back(shell->memory.pss);
      opened_pss.push_back(opened->memory.pss);
      floor_private.push_back(floor->memory.private_bytes);
      shell_private.push_back(shell->memory.private_bytes);
    }
    auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    constexpr double kMiB = 1024.0 * 1024.0;
    state.SetIterationTime(median(shell_ms) / 1000.0);
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["shell_ms"] = median(shell_ms);
    state.counters["ms_ratio"] = median(shell_ms) / median(floor_ms);
    state.counters["floor_pss_MiB"] = median(floor_pss) / kMiB;
    state.counters["shell_pss_MiB"] = median(shell_pss) / kMiB;
    state.counters["pss_ratio"] = median(shell_pss) / median(floor_pss);
    state.counters["floor_private_MiB"] = median(floor_private) / kMiB;
    state.counters["shell_private_MiB"] = median(shell_private) / kMiB;
    state.counters["private_ratio"] = median(shell_private) / median(floor_private);
    state.counters["opened_pss_MiB"] = median(opened_pss) / kMiB;
    state.counters["opened_added_MiB"] = (median(opened_pss) - median(shell_pss)) / kMiB;
  }
}
BENCHMARK(BM_ReadyInBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
