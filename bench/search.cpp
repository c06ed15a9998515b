// Walking, indexing and searching a big tree: the file-name index over a generated tree of
// 100,000 files, and content search over a large real tree side by side with ripgrep.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qor/search/content_search.h"
#include "qor/search/file_index.h"
#include "qor/search/walker.h"

namespace {

namespace fs = std::filesystem;

// Times file-name indexing and fuzzy queries, then content search on its own, against rg and with
// its prefilter dropped. The generated tree and the index over it are function-local statics, made
// on first use and shared by later benchmarks, while corpus() picks the folder for the content
// searches. Setup is done before each timing loop, so making files, compiling patterns or listing
// paths isn't counted. Comparisons run both sides within one benchmark and report their times and
// ratio as counters.
constexpr int kGeneratedFiles = 100000;

// A tree shaped like a large source repository: nested module folders, mixed extensions.
const std::string& generated_tree() {
  static const std::string root = [] {
    // mkdtemp needs the six trailing X characters and overwrites them in place, so afterwards
    // pattern holds the path of the real folder.
    std::string pattern = (fs::temp_directory_path() / "qor-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const char* extensions[] = {".ts", ".tsx", ".rs", ".cpp", ".h", ".md", ".json", ".py"};
    for (int i = 0; i < kGeneratedFiles; ++i) {
      // 40, 997 and 7 share no factors, so a folder repeats only after 40 * 997 * 7 = 279,160
      // files; with 100,000 files each one gets its own folder. File 1000 becomes
      // pkg0/module_3/part6/file_1000.ts.
      fs::path folder = fs::path(pattern) / ("pkg" + std::to_string(i % 40)) /
                        ("module_" + std::to_string(i % 997)) / ("part" + std::to_string(i % 7));
      if (i < 40 * 997 * 7) fs::create_directories(folder);
      // The stream is a temporary, so each file is flushed and closed at the end of this statement
      // and no descriptors pile up.
      std::ofstream(folder / ("file_" + std::to_string(i) + extensions[i % 8]))
          << "export const value" << i << " = " << i << ";\n";
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(generated_tree(), ignored);
    });
    return pattern;
  }();
  return root;
}

// The first caller pays for the tree and the index build; later calls get the same object back.
// Callers must fetch it before their timing loop.
qor::search::FileNameIndex& built_index() {
  static qor::search::FileNameIndex index = [] {
    qor::search::FileNameIndex made;
    made.build(generated_tree(), made.begin_build(generated_tree()));
    return made;
  }();
  return index;
}

// The index build, then `rg --files` over the same tree in the same run: "vs_rg" is the ratio.
void BM_IndexBuild100k(benchmark::State& state) {
  // Must come before the clock starts, or the first run would count the writing of 100,000 files.
  const std::string& root = generated_tree();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A fresh index each time keeps one round from reusing another's work; its destruction falls
    // inside the measured time too.
    qor::search::FileNameIndex index;
    index.build(root, index.begin_build(root));
    benchmark::DoNotOptimize(index.count());
  }
  auto seconds_since = [](auto from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  double ours = seconds_since(start) / static_cast<double>(state.iterations());
  // Without rg the build time is still reported and only the two comparison counters are absent.
  // The same happens if an rg run below fails.
  if (std::system("command -v rg > /dev/null 2>&1") != 0) return;
  std::string command = "rg --files '" + root + "' > /dev/null";
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    if (std::system(command.c_str()) != 0) return;
  }
  // The mean of three runs, as many as the benchmark's fixed iterations. It includes starting a
  // shell and rg each time.
  double rg = seconds_since(start) / 3;
  state.counters["rg_ms"] = rg * 1000;
  // Below 1 the index build is quicker: 0.2 s against 0.4 s gives 0.5.
  state.counters["vs_rg"] = ours / rg;
}
BENCHMARK(BM_IndexBuild100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FuzzyQuery100k(benchmark::State& state, const char* query) {
  qor::search::FileNameIndex& index = built_index();
  for (auto _ : state) benchmark::DoNotOptimize(index.query(query, 100));
}
BENCHMARK_CAPTURE(BM_FuzzyQuery100k, short, "mod")->Unit(benchmark::kMillisecond);
// The folders exist: file 3003 has 3003 % 40 = 3 and 3003 % 997 = 12, so it lies in
// pkg3/module_12/part0.
BENCHMARK_CAPTURE(BM_FuzzyQuery100k, path, "pkg3/module_12/file")->Unit(benchmark::kMillisecond);
// No generated folder or file name contains a z, so this times a query without a match among them.
BENCHMARK_CAPTURE(BM_FuzzyQuery100k, none, "zzzz")->Unit(benchmark::kMillisecond);

// The content corpus: QOR_BENCH_CORPUS, else /usr/include, else the generated tree.
std::string corpus() {
  if (const char* chosen = std::getenv("QOR_BENCH_CORPUS")) return chosen;
  if (fs::is_directory("/usr/include")) return "/usr/include";
  // Reaching this fallback writes the generated tree if no earlier call has.
  return generated_tree();
}

void BM_ContentSearch(benchmark::State& state, const char* query, bool regex,
                      bool whole_word = false) {
  qor::search::SearchOptions options;
  options.use_regex = regex;
  options.whole_word = whole_word;
  options.case_sensitive = true;
  options.max_results = 1000000;
  std::string root = corpus();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto result = qor::search::search_content(root, query, options);
    // std::get throws if the search returned its other alternative, so a failed search can't pass
    // as zero hits. The counter keeps the last iteration's count.
    hits = std::get<std::vector<qor::search::ContentMatch>>(result).size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_ContentSearch, literal, "PTHREAD_MUTEX_INITIALIZER", false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
// Matches text such as "wchar_t *wmemcpy (": a word ending in _t, space, at most one star, then a
// name containing mem before the parenthesis.
BENCHMARK_CAPTURE(BM_ContentSearch, regex, "\\w+_t\\s+\\*?\\w*mem\\w*\\s*\\(", true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
// Many matches, most of them inside longer words, each checked at its edges.
BENCHMARK_CAPTURE(BM_ContentSearch, whole_word, "size", false, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The same searches by ripgrep, when it is installed, for comparison in the same run.
void BM_Ripgrep(benchmark::State& state, const char* query, bool regex) {
  std::string command = "rg --no-messages --line-number --column ";
  if (!regex) command += "-F ";
  // Single quotes keep the shell from interpreting the pattern's backslashes, stars and
  // parentheses; neither the query nor the path may contain a single quote itself.
  command += "-e '" + std::string(query) + "' '" + corpus() + "' > /dev/null 2>&1";
  if (std::system("command -v rg > /dev/null 2>&1") != 0) {
    state.SkipWithError("rg is not installed");
    return;
  }
  // The exit status isn't checked, so a search without matches, for which rg returns 1, is timed
  // like the others.
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK_CAPTURE(BM_Ripgrep, literal, "PTHREAD_MUTEX_INITIALIZER", false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_Ripgrep, regex, "\\w+_t\\s+\\*?\\w*mem\\w*\\s*\\(", true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// Ours and ripgrep's, alternating within each iteration so both see the same load; the
// counters hold both medians and their ratio (the iteration time is ours).
void BM_BesideRipgrep(benchmark::State& state, const char* query, bool regex, bool ignore_case) {
  if (std::system("command -v rg > /dev/null 2>&1") != 0) {
    state.SkipWithError("rg is not installed");
    return;
  }
  qor::search::SearchOptions options;
  options.use_regex = regex;
  options.case_sensitive = !ignore_case;
  options.max_results = 1000000;
  std::string root = corpus();
  std::string command = "rg --no-messages --line-number --column ";
  if (!regex) command += "-F ";
  // One of the two flags is given each time, so rg's case handling agrees with
  // options.case_sensitive above.
  command += ignore_case ? "-i " : "-s ";
  command += "-e '" + std::string(query) + "' '" + root + "' > /dev/null 2>&1";
  std::vector<double> ours;
  std::vector<double> theirs;
  std::size_t hits = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = qor::search::search_content(root, query, options);
    auto middle = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(std::system(command.c_str()));
    auto end = std::chrono::steady_clock::now();
    // Counted after the last clock reading, so it adds to neither side's time.
    hits = std::get<std::vector<qor::search::ContentMatch>>(result).size();
    ours.push_back(std::chrono::duration<double>(middle - start).count());
    theirs.push_back(std::chrono::duration<double>(end - middle).count());
    state.SetIterationTime(ours.back());
  }
  // Takes a copy, so sorting leaves the caller's samples in order. It needs at least one value;
  // with 15 samples it picks index 7, with seven on either side.
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  double ours_median = median(ours);
  double theirs_median = median(theirs);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["qor_ms"] = ours_median * 1000;
  state.counters["rg_ms"] = theirs_median * 1000;
  // A ratio of the two medians, not a median of per-iteration ratios: 30 ms against 40 ms gives
  // 0.75.
  state.counters["ratio"] = ours_median / theirs_median;
}
BENCHMARK_CAPTURE(BM_BesideRipgrep, literal, "PTHREAD_MUTEX_INITIALIZER", false, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(BM_BesideRipgrep, literal_ignore_case, "pthread_mutex_initializer", false, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(BM_BesideRipgrep, regex, "\\w+_t\\s+\\*?\\w*mem\\w*\\s*\\(", true, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(BM_BesideRipgrep, regex_alternation, "(malloc|calloc|realloc)\\s*\\(", true,
                  false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
// The closing \b lets "define INT_MAX" match but not "define INT_MAX_VALUE", since an underscore
// continues the word.
BENCHMARK_CAPTURE(BM_BesideRipgrep, regex_ignore_case, "define\\s+\\w*_max\\b", true, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// The literal scan's own share: every file of the corpus scanned on one thread by the same
// pattern with and without picking lines by their literals first, alternating per iteration.
void BM_PrefilterShare(benchmark::State& state, const char* query, bool regex) {
  qor::search::SearchOptions options;
  options.use_regex = regex;
  options.case_sensitive = true;
  std::string root = corpus();
  std::vector<std::string> files;
  // The paths are gathered once, so both patterns scan the same files in the same order and the
  // walk stays out of the timings.
  qor::search::walk_folder(root, [&](const qor::search::WalkEntry& entry) {
    if (entry.kind == qor::search::EntryKind::file) files.emplace_back(entry.relative);
    return true;
  });
  auto with =
      std::get<qor::search::SearchPattern>(qor::search::SearchPattern::compile(query, options));
  // Compiled a second time because drop_prefilter changes the pattern it is called on; with must
  // keep its prefilter.
  auto without =
      std::get<qor::search::SearchPattern>(qor::search::SearchPattern::compile(query, options));
  without.drop_prefilter();
  // O_PATH gives a handle that only locates the folder, as a base for the relative paths. It must
  // stay open until the last scan is done.
  int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  auto scan_all = [&](const qor::search::SearchPattern& pattern) {
    std::size_t hits = 0;
    for (const std::string& file : files) {
      hits += qor::search::scan_file(pattern, root_fd, file, file).size();
    }
    return hits;
  };
  std::vector<double> on;
  std::vector<double> off;
  bool filtered_first = true;
  for (auto _ : state) {
    // Which goes first swaps each time, so neither always finds the other's warm caches.
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(scan_all(filtered_first ? with : without));
    auto middle = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(scan_all(filtered_first ? without : with));
    auto end = std::chrono::steady_clock::now();
    double first = std::chrono::duration<double>(middle - start).count();
    double second = std::chrono::duration<double>(end - middle).count();
    // Sorts the times by pattern, not by position. In the first round the filtered scan is first
    // and its time goes to on; in the second round it runs second, so on takes second.
    on.push_back(filtered_first ? first : second);
    off.push_back(filtered_first ? second : first);
    filtered_first = !filtered_first;
    // The row's own time covers the filtered scan alone, though each iteration runs both.
    state.SetIterationTime(on.back());
  }
  ::close(root_fd);
  std::sort(on.begin(), on.end());
  std::sort(off.begin(), off.end());
  // With 8 iterations this is index 4, the upper of the two middle samples.
  state.counters["filtered_ms"] = on[on.size() / 2] * 1000;
  state.counters["plain_ms"] = off[off.size() / 2] * 1000;
  state.counters["ratio"] = on[on.size() / 2] / off[off.size() / 2];
}
// An even iteration count gives each pattern the first place equally often, four times out of
// eight.
BENCHMARK_CAPTURE(BM_PrefilterShare, literal, "PTHREAD_MUTEX_INITIALIZER", false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_PrefilterShare, regex, "\\w+_t\\s+\\*?\\w*mem\\w*\\s*\\(", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
