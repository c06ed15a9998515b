// Verifying a signed 100 MiB update package, beside Debian's minisign -V on the same files in the
// same run; and the program's own part of a stall capture (report, record, pruning), with a
// collector that ends at once.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qor/base/process.h"
#include "qor/diag/minisign.h"
#include "qor/diag/stall.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

// Makes one signed package with the minisign tool and times its verification in this process and
// by the tool, then times stall captures on a folder of their own. The package, key and signature
// are built on the first call of package() and shared by both verify benchmarks, which only read
// them.
struct Signed {
  fs::path folder;
  fs::path package;
  fs::path public_key;
  fs::path signature;
};

// Needs at least the program name in argv. Returns the exit code, or -1 when the program could not
// be started or ended without one.
int run(std::vector<std::string> argv) {
  base::SpawnOptions options;
  options.program = argv.front();
  options.args.assign(argv.begin() + 1, argv.end());
  options.stdin_mode = base::Stdio::kNull;
  options.stdout_mode = base::Stdio::kNull;
  options.stderr_mode = base::Stdio::kNull;
  std::string error;
  auto child = base::ChildProcess::spawn(options, &error);
  return child ? child->wait().code.value_or(-1) : -1;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const Signed& package() {
  static const Signed made = [] {
    Signed s;
    s.folder = fs::temp_directory_path() / ("qor-bench-diag-" + std::to_string(getpid()));
    fs::create_directories(s.folder);
    s.package = s.folder / "pkg.tar.gz";
    s.public_key = s.folder / "k.pub";
    s.signature = s.folder / "pkg.tar.gz.minisig";
    std::ofstream out(s.package, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 100; ++i) {
      // The bytes depend only on the block and position, so every run signs the same content:
      // block 0 starts at 0, block 1 at 31, and block 9 at 279 & 255 = 23.
      for (std::size_t j = 0; j < block.size(); ++j)
        block[j] = static_cast<char>((i * 31 + j) & 0xff);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The stream is still in scope while minisign runs, so without this close the last buffered
    // bytes could be missing from the file that gets signed.
    out.close();
    fs::path secret = s.folder / "k.key";
    // -W makes a key without a password; a prompt could not be answered, as run() gives the child
    // no input.
    run({"minisign", "-G", "-W", "-f", "-p", s.public_key, "-s", secret});
    run({"minisign", "-S", "-s", secret, "-m", s.package, "-t", "version:1.49.0"});
    return s;
  }();
  return made;
}

void BM_VerifyPackage(benchmark::State& state) {
  const Signed& s = package();
  auto key = diag::parse_minisign_key(read(s.public_key));
  auto signature = diag::parse_minisign_signature(read(s.signature));
  // The exit codes of the signing steps are not looked at; a missing tool shows up here, where
  // read() returned an empty string for the absent files.
  if (!key || !signature) return state.SkipWithError("minisign is not installed");
  for (auto _ : state)
    benchmark::DoNotOptimize(diag::minisign_verify_file(*key, *signature, s.package));
}
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond);

void BM_MinisignVerify(benchmark::State& state) {
  const Signed& s = package();
  for (auto _ : state) {
    // Each iteration includes starting the process and loading the key, which the benchmark above
    // keeps outside its loop.
    if (run({"minisign", "-V", "-q", "-p", s.public_key, "-m", s.package}) != 0) {
      return state.SkipWithError("minisign -V failed");
    }
  }
}
BENCHMARK(BM_MinisignVerify)->Unit(benchmark::kMillisecond);

void BM_CaptureWithoutCollector(benchmark::State& state) {
  fs::path diag = fs::temp_directory_path() / ("qor-bench-capture-" + std::to_string(getpid()));
  std::uint64_t when = 1;
  for (auto _ : state) {
    diag::CaptureContext context;
    context.diag_dir = diag;
    context.why = "captured by hand";
    context.version = "1.48.0";
    // A counter stands in for the clock: readings are 1, 2, 3 and so on across all iterations, so
    // no two are equal.
    context.wall_ms = [&when] { return when++; };
    context.snapshot = [] {
      diag::DiagSnapshot s;
      s.mode = "normal";
      s.marks = {{"process start", 3}, {"window host ready", 250}, {"first paint", 700}};
      return s;
    };
    // No collector runs: the program finds no shell to start it with.
    context.collector.shell = (diag / "no-shell").string();
    benchmark::DoNotOptimize(diag::capture_stall(context));
  }
  fs::remove_all(diag);
}
BENCHMARK(BM_CaptureWithoutCollector)->Unit(benchmark::kMillisecond);

}  // namespace
