// The local stores the page reads at start: the scratch listing over 1,000 buffers beside
// `jq -s .` over the same files, and a 400-note project memory listing beside `cat` of the notes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "stores/project_memory.h"
#include "stores/scratch_store.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBuffers = 1000;
// The note names pad to three digits, so up to 1,000 notes keep names of equal length.
constexpr int kNotes = 400;

const fs::path& bench_home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "qor-bench-stores-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so from here on pattern holds the name of the
    // folder that was really created.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(bench_home(), ignored);
    });
    return fs::path(pattern);
  }();
  return home;
}

// 1,000 buffers of a few hundred bytes each, saved the way the page saves them.
void ensure_buffers() {
  // The library may call a benchmark function several times while it settles on an iteration
  // count; the static makes the buffers on the first call and lets later calls pass straight
  // through.
  static const bool made = [] {
    // Must come before the first save, because it points XDG_CONFIG_HOME at the temporary folder.
    bench_home();
    for (int i = 0; i < kBuffers; ++i) {
      qor::shell::scratch_store_now({"buffer-" + std::to_string(i), "Untitled-" + std::to_string(i),
                                     std::string(300, static_cast<char>('a' + i % 26)) + "\n", 0});
    }
    return true;
  }();
  (void)made;
}

const fs::path& memory_root() {
  static const fs::path root = [] {
    fs::path folder = bench_home() / "project";
    fs::create_directories(folder / ".qzv" / "memory");
    for (int i = 0; i < kNotes; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "note-%03d.md", i);
      // The stream is a temporary, so the note is flushed and closed at the end of this statement.
      // Note 399 comes to 11 + 1500 + 1 = 1512 bytes.
      std::ofstream(folder / ".qzv" / "memory" / name) << "# Note " << i << "\n"
                                                       << std::string(1500, 'm') << "\n";
    }
    return folder;
  }();
  return root;
}

void BM_ScratchList(benchmark::State& state) {
  ensure_buffers();
  for (auto _ : state) {
    std::string list = "[";
    for (const qor::shell::Scratch& scratch : qor::shell::scratch_load_all()) {
      // A size above 1 means that something already follows the opening bracket, so the first
      // entry gets no comma and an empty store gives "[]".
      if (list.size() > 1) list += ',';
      list += qor::shell::scratch_to_json(scratch);
    }
    list += ']';
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ScratchList)->Unit(benchmark::kMillisecond);

void BM_ScratchJqBaseline(benchmark::State& state) {
  ensure_buffers();
  // The quotes cover the folder but end before the pattern, since the shell would not expand a
  // quoted asterisk.
  std::string command = "jq -s . '" + qor::shell::scratch_dir().string() + "'/*.json > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("jq failed");
  }
}
BENCHMARK(BM_ScratchJqBaseline)->Unit(benchmark::kMillisecond);

void BM_ProjectMemoryListing(benchmark::State& state) {
  const fs::path& root = memory_root();
  for (auto _ : state) {
    std::string json = qor::shell::memory_listing_json(qor::shell::project_memory_listing(root));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ProjectMemoryListing)->Unit(benchmark::kMillisecond);

void BM_ProjectMemoryCatBaseline(benchmark::State& state) {
  // Calling memory_root() here also writes the notes if no earlier benchmark did, and keeps that
  // work out of the timed loop.
  std::string command =
      "cat '" + (memory_root() / ".qzv" / "memory").string() + "'/*.md > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
}
BENCHMARK(BM_ProjectMemoryCatBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
