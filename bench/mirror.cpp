// The mirror run over a generated 5000-file, 64 MiB tree, first run and rerun, beside rsync -a and
// rsync -a --checksum on the same tree; and the secret scan's throughput over the tree's text,
// beside secretlint's (tools/secretlint, the recommended rules) over the same files.

#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qor/mirror/manifest.h"
#include "qor/mirror/policy.h"
#include "qor/mirror/secrets.h"

namespace {

namespace fs = std::filesystem;
using qor::mirror::MirrorManifest;

constexpr int kFiles = 5000;
constexpr std::size_t kTreeBytes = 64u * 1024 * 1024;

// Source-like lines of lower-case words: no run long or mixed enough to look like a secret.
std::string file_text(std::mt19937& random, std::size_t size) {
  static const char* words[] = {"let",  "value", "return", "count",  "items",
                                "for",  "index", "map",    "result", "update",
                                "name", "if",    "else",   "print",  "total"};
  std::string out;
  while (out.size() < size) {
    for (int w = 0; w < 8; ++w) {
      out += words[random() % 15];
      out += w == 7 ? ";\n" : " ";
    }
  }
  out.resize(size);
  return out;
}

struct Tree {
  fs::path base = fs::temp_directory_path() / ("qor-bench-mirror-" + std::to_string(::getpid()));
  fs::path root = base / "proj";
  std::string corpus;
  std::vector<fs::path> corpus_files;

  Tree() {
    std::mt19937 random(7);
    std::size_t each = kTreeBytes / kFiles;
    for (int i = 0; i < kFiles; ++i) {
      fs::path file = root / ("d" + std::to_string(i % 50)) / ("s" + std::to_string(i % 7)) /
                      ("f" + std::to_string(i) + ".ts");
      fs::create_directories(file.parent_path());
      std::string text = file_text(random, each);
      std::ofstream(file, std::ios::binary) << text;
      if (corpus.size() < 8u * 1024 * 1024) {
        corpus += text;
        corpus_files.push_back(file);
      }
    }
  }
  ~Tree() { fs::remove_all(base); }
};

Tree& tree() {
  static Tree t;
  return t;
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

// Argument 0: the parallel pass the commands use; 1: the one-file-at-a-time pass, for comparison.
qor::mirror::MirrorPass pass_of(const benchmark::State& state) {
  return state.range(0) ? qor::mirror::MirrorPass::serial : qor::mirror::MirrorPass::parallel;
}

void BM_MirrorFirstRun(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(t.base / "dest");
    fs::remove(qor::mirror::manifest_journal_path(t.base / "manifest.json"));
    MirrorManifest manifest;
    state.ResumeTiming();
    // As the command runs it: each copy noted in the manifest's journal before it lands.
    qor::mirror::ManifestJournal journal(t.base / "manifest.json");
    auto tally = qor::mirror::mirror_run(
        t.root.string(), (t.base / "dest").string(), {}, false, manifest, t.root.string(),
        [&](std::string_view rel, std::string_view owner, std::string_view sha256) {
          return journal.record(rel, owner, sha256);
        },
        pass_of(state));
    if (!tally || tally.value().mirrored.size() != kFiles) state.SkipWithError("run failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTreeBytes));
}

void BM_MirrorRerun(benchmark::State& state) {
  Tree& t = tree();
  fs::remove_all(t.base / "dest");
  MirrorManifest manifest;
  (void)qor::mirror::mirror_run(t.root.string(), (t.base / "dest").string(), {}, false, manifest,
                                t.root.string());
  for (auto _ : state) {
    auto tally = qor::mirror::mirror_run(t.root.string(), (t.base / "dest").string(), {}, false,
                                         manifest, t.root.string(), {}, pass_of(state));
    if (!tally || tally.value().mirrored.front().written) state.SkipWithError("rewrote copies");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTreeBytes));
}

void BM_RsyncFirstRun(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(t.base / "rsync");
    state.ResumeTiming();
    run_shell("rsync -a '" + t.root.string() + "/' '" + (t.base / "rsync").string() + "/'");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTreeBytes));
}

void BM_RsyncRerun(benchmark::State& state) {
  Tree& t = tree();
  std::string command = std::string("rsync -a ") + (state.range(0) ? "--checksum " : "") + "'" +
                        t.root.string() + "/' '" + (t.base / "rsync").string() + "/'";
  run_shell(command);
  for (auto _ : state) run_shell(command);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTreeBytes));
}

void BM_ScanSecrets(benchmark::State& state) {
  const std::string& corpus = tree().corpus;
  for (auto _ : state) {
    auto found = qor::mirror::mirror_scan_secrets(corpus);
    if (found) state.SkipWithError("corpus holds a finding");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// One line of space-separated 40-digit hex words (checksums, a dump), of the length given: each
// word is a run the scan looks at, on a line that names no credential. The cost must grow with the
// line, not with its square.
void BM_ScanSecretsHexLine(benchmark::State& state) {
  std::string line;
  const std::string word = "0123456789abcdef0123456789abcdef01234567 ";
  while (line.size() < static_cast<std::size_t>(state.range(0))) line += word;
  line.resize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto found = qor::mirror::mirror_scan_secrets(line);
    if (found) state.SkipWithError("the hex line holds a finding");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// secretlint over the files that make up the scan's corpus, in one run (its start-up included).
void BM_SecretlintScan(benchmark::State& state) {
  Tree& t = tree();
  if (!fs::exists(QOR_SECRETLINT_BIN)) {
    state.SkipWithError("tools/secretlint is not installed (scripts/setup installs it)");
    return;
  }
  fs::path rc = t.base / "secretlintrc.json";
  std::ofstream(rc) << R"({"rules": [{"id": "@secretlint/secretlint-rule-preset-recommend"}]})";
  std::string command =
      std::string("'") + QOR_SECRETLINT_BIN + "' --secretlintrc '" + rc.string() + "'";
  for (const fs::path& file : t.corpus_files) command += " '" + file.string() + "'";
  command += " > /dev/null";
  for (auto _ : state) run_shell(command);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.corpus.size()));
}

}  // namespace

// Real time throughout: the runs work on several threads and rsync in child processes, so the
// calling thread's CPU time says nothing of their speed.
BENCHMARK(BM_MirrorFirstRun)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_MirrorRerun)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_RsyncFirstRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RsyncRerun)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ScanSecrets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSecretsHexLine)
    ->Arg(64 << 10)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecretlintScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
