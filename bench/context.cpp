// Context selection over a generated workspace of 20,000 files (mixed sizes, a few deep folders,
// several projects side by side), whole-workspace and scoped, at a few tree sizes to show how the
// time grows with the number of files.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "qor/context/selection.h"

namespace {

namespace fs = std::filesystem;

const char* const kExtensions[] = {".ts", ".py", ".md", ".json", ".rs", ".txt", ".go", ".css"};

// A generated workspace of `files` files, built once per size and removed at exit.
const std::string& generated_workspace(int files) {
  static std::map<int, std::string> roots;
  auto found = roots.find(files);
  if (found != roots.end()) return found->second;
  std::string pattern = (fs::temp_directory_path() / "qor-bench-context-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  fs::path root = pattern;
  for (int p = 0; p < 8; ++p) {
    fs::path project = root / ("service_" + std::to_string(p));
    fs::create_directories(project);
    std::ofstream(project / "package.json") << "{}\n";
    std::ofstream(project / "README.md") << "# service\n";
  }
  for (int i = 0; i < files; ++i) {
    fs::path folder = root / ("service_" + std::to_string(i % 8)) /
                      ("module_" + std::to_string(i % 211)) / ("part" + std::to_string(i % 5));
    if (i % 97 == 0) folder /= "deep/er/still/more";
    fs::create_directories(folder);
    std::ofstream out(folder / ("upload_" + std::to_string(i) + kExtensions[i % 8]));
    out << "import module_" << (i % 211) << "\nfrom upload_" << (i / 2) << " import x\n";
    // Mixed sizes: most files are small, a few are large enough to be withheld.
    if (i % 53 == 0) out << std::string(i % 106 == 0 ? 250000 : 20000, 'x');
  }
  std::atexit([] {
    std::error_code ignored;
    for (auto& [count, folder] : roots) fs::remove_all(folder, ignored);
  });
  return roots.emplace(files, pattern).first->second;
}

qor::context::WorkspaceFilters filters() {
  return {[](std::string_view name) { return !name.empty() && name[0] == '.'; },
          [](std::string_view rel) { return rel.find("secret") != std::string_view::npos; }};
}

void BM_ContextSelect(benchmark::State& state) {
  const std::string& root = generated_workspace(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(qor::context::context_select_json(
        root, "where is the upload size limit checked", std::nullopt, {}, filters()));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ContextSelect)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ContextSelectScoped(benchmark::State& state) {
  const std::string& root = generated_workspace(20000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qor::context::context_select_json(
        root, "how does the upload flow work", 60, {"service_3"}, filters()));
  }
}
BENCHMARK(BM_ContextSelectScoped)->Unit(benchmark::kMillisecond);

}  // namespace
