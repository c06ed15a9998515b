// The adapter's line splitting (standard input and the event streams share it): one line of 12,
// 25 or 50 MB without a line end, and 50 MB in 1 KB lines, fed in the 16 KB pieces the HTTP
// library hands over, so the cost of a piece shows whether it grows with the line held so far.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "internal.h"

namespace {

constexpr std::size_t kPiece = 16 * 1024;

// Feeds `total` bytes cut from `pattern` (repeated) in pieces, then ends the last line.
std::size_t split(std::size_t total, const std::string& pattern) {
  std::string piece;
  while (piece.size() < kPiece) piece += pattern;
  piece.resize(kPiece);
  qor::osprine_adapter::LineBuffer lines;
  std::size_t bytes = 0;
  auto on_line = [&](std::string_view line) {
    bytes += line.size();
    return true;
  };
  for (std::size_t fed = 0; fed < total; fed += piece.size()) lines.feed(piece, on_line);
  lines.feed("\n", on_line);
  return bytes;
}

void BM_LineWithoutEnd(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  for (auto _ : state) benchmark::DoNotOptimize(split(total, "x"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_LineWithoutEnd)->Arg(12)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_KilobyteLines(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string line = std::string(1023, 'x') + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(split(total, line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_KilobyteLines)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
