// Reading Claude Code's session files: the listing of 1,000 sessions of 1 MiB each beside the
// shell's head -c / tail -c into grep -F (the same bytes, no JSON), and one 100 MB transcript
// beside jq selecting the user and assistant lines. The files are generated once per run in a
// temporary folder (the listing's files are sparse in the middle, which it never reads).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "qor/agent/claude_paths.h"
#include "qor/agent/claude_session_jobs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Four benchmarks share one lazily built Fixture, which writes synthetic session files under a
// temporary home and removes them when the process exits. Two of them call the library's scan and
// transcript reader, and the other two hand a shell command over the same files to run_shell. Each
// benchmark gets the fixture before its loop, so building the files is never timed.
constexpr const char* kRoot = "/bench/project";
constexpr std::size_t kWindow = 262144;

// The number fills the first eight hex digits, so 10 gives 0000000a-1b2c-4d5e-8f90-abcdefabcdef:
// 36 characters and the terminator, which fit in the 40 bytes.
std::string session_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-1b2c-4d5e-8f90-abcdefabcdef", n);
  return id;
}

// Lines cycle through user, assistant and progress by i % 3, so a third of them are of a type the
// grep and jq commands filter out.
std::string line_for(int i) {
  if (i % 3 == 0) {
    return json{{"type", "user"},
                {"timestamp", "2026-01-31T09:15:02.250Z"},
                {"cwd", "/bench/project"},
                {"message", {{"content", "please look at module " + std::to_string(i)}}}}
        .dump();
  }
  if (i % 3 == 1) {
    return json{{"type", "assistant"},
                {"message",
                 {{"id", "msg" + std::to_string(i / 2)},
                  {"content", {{{"type", "text"}, {"text", std::string(300, 'a')}}}}}}}
        .dump();
  }
  return json{{"type", "progress"}, {"data", std::string(600, 'p')}}.dump();
}

// Stops after the first line that reaches the size, so the text is never cut inside a line and may
// run over by less than one line.
std::string lines_of(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += line_for(i) + "\n";
  return text;
}

struct Fixture {
  fs::path home;
  fs::path folder;
  std::string big_id = session_id(0xbbbbbbb);
  Fixture() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/claude-bench-XXXXXX";
    home = ::mkdtemp(pattern);
    folder = qor::agent::claude_project_dir(home, kRoot);
    fs::create_directories(folder);
    std::string window = lines_of(kWindow);
    for (int n = 0; n < 1000; ++n) {
      fs::path file = folder / (session_id(n) + ".jsonl");
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // The second copy is placed to end exactly at 1 MiB. A window of exactly 262144 bytes would
      // start at 786432, and the gap between the copies is never written.
      off_t tail = (1 << 20) - static_cast<off_t>(window.size());
      if (::pwrite(fd, window.data(), window.size(), 0) < 0 ||
          ::pwrite(fd, window.data(), window.size(), tail) < 0) {
        std::abort();
      }
      ::close(fd);
    }
    // The transcript lies in a folder of its own so the listing does not count it.
    fs::path big_folder = qor::agent::claude_project_dir(home, "/bench/big");
    fs::create_directories(big_folder);
    std::string chunk = lines_of(1 << 20);
    int fd = ::open((big_folder / (big_id + ".jsonl")).c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The chunk ends with a newline, so repeating it keeps every JSON line whole across the joins.
    for (int i = 0; i < 100; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) < 0) std::abort();
    }
    ::close(fd);
  }
  ~Fixture() { fs::remove_all(home); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run_shell(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    // A pipeline's status is that of its last command, so a grep that matches nothing also counts
    // as a failure.
    if (std::system(command.c_str()) != 0) state.SkipWithError("the command failed");
  }
}

void BM_ListSessions(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto rows = qor::agent::claude_sessions_scan(f.home, kRoot);
    if (rows.size() != 1000) state.SkipWithError("not every session was listed");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_ListSessions_HeadTailGrep(benchmark::State& state) {
  Fixture& f = fixture();
  // The 262144 here repeats kWindow as text, so the two have to change together. The folder is
  // quoted but the glob is not, so the shell still expands it. The patterns have no space after
  // the colon because dump() writes compact JSON.
  run_shell(state, "for f in '" + f.folder.string() +
                       "'/*.jsonl; do head -c 262144 \"$f\"; tail -c 262144 \"$f\"; done | "
                       "grep -F -e '\"type\":\"user\"' -e '\"type\":\"assistant\"' >/dev/null");
}

void BM_Transcript100MB(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto items = qor::agent::claude_transcript_read(f.home, "/bench/big", f.big_id);
    if (!items.ok()) state.SkipWithError("the transcript could not be read");
    benchmark::DoNotOptimize(items);
  }
}

void BM_Transcript100MB_Jq(benchmark::State& state) {
  Fixture& f = fixture();
  fs::path file = qor::agent::claude_project_dir(f.home, "/bench/big") / (f.big_id + ".jsonl");
  run_shell(state, "jq -c 'select(.type==\"user\" or .type==\"assistant\")' '" + file.string() +
                       "' >/dev/null");
}

// Wall time is used throughout because the shell commands do their work in child processes, which
// this process's own CPU time would not show.
BENCHMARK(BM_ListSessions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListSessions_HeadTailGrep)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Transcript100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Transcript100MB_Jq)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
