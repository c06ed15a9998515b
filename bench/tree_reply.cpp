// Opening a big folder: the explorer tree's reply written during the walk, and how much of the
// memory it took the process still holds once the reply is freed, before and after it is handed
// back to the system (as the window does after large replies).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/memory_return.h"
#include "workspace/workspace_tree.h"

namespace {

// Resident bytes of this process.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::string corpus() {
  if (const char* chosen = std::getenv("QOR_BENCH_CORPUS")) return chosen;
  return "/usr/include";
}

void BM_TreeReply(benchmark::State& state) {
  std::string root = corpus();
  constexpr double kMiB = 1024.0 * 1024.0;
  double before = 0, built = 0, freed = 0, returned = 0, bytes = 0;
  for (auto _ : state) {
    before = resident_bytes();
    std::string error;
    std::optional<std::string> text = qor::shell::workspace_tree_text(root, &error);
    if (!text) {
      state.SkipWithError(error.c_str());
      return;
    }
    built = resident_bytes();
    bytes = static_cast<double>(text->size());
    std::string().swap(*text);
    freed = resident_bytes();
    qor::shell::return_memory_after_reply(static_cast<std::size_t>(bytes));
    returned = resident_bytes();
  }
  state.counters["reply_MiB"] = bytes / kMiB;
  state.counters["held_MiB"] = (built - before) / kMiB;
  state.counters["kept_after_free_MiB"] = (freed - before) / kMiB;
  state.counters["kept_after_trim_MiB"] = (returned - before) / kMiB;
}
// One iteration: a second would reuse what the first left behind.
BENCHMARK(BM_TreeReply)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
