// The patch engine on large inputs: placing 50 hunks in a 1 MB source file, and reading a 200 KB
// answer that mixes patch blocks, prose and whole-file fences.

#include <benchmark/benchmark.h>

#include <string>

#include "qor/patch/patch_block.h"
#include "qor/patch/placement.h"
#include "qor/patch/wholefile.h"

namespace {

using qor::patch::PatchBlock;
using qor::patch::PatchHunk;

std::string source_line(std::size_t i) {
  return "    const value" + std::to_string(i) + " = compute(" + std::to_string(i * 7) +
         ", options);";
}

// About 1 MB of lines, each unique, as a generated source file would be.
std::string large_source(std::size_t* line_count) {
  std::string text;
  std::size_t i = 0;
  while (text.size() < (1u << 20)) text += source_line(i++) + "\n";
  *line_count = i;
  return text;
}

void PlaceFiftyHunksInOneMegabyte(benchmark::State& state) {
  std::size_t lines = 0;
  std::string source = large_source(&lines);
  PatchBlock block;
  block.path = "src/big.ts";
  for (std::size_t h = 0; h < 50; ++h) {
    std::size_t at = (h + 1) * (lines / 52);
    PatchHunk hunk;
    hunk.anchor = {source_line(at), source_line(at + 1)};
    hunk.remove = {source_line(at + 2)};
    hunk.insert = {"    const patched" + std::to_string(h) + " = 1;", source_line(at + 2)};
    block.hunks.push_back(std::move(hunk));
  }
  for (auto _ : state) {
    auto result = qor::patch::place_patch_hunks(source, block);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(PlaceFiftyHunksInOneMegabyte)->Unit(benchmark::kMillisecond);

// About 200 KB of answer: prose, marker blocks, fenced files and code samples in turn.
std::string large_answer() {
  std::string answer;
  for (std::size_t i = 0; answer.size() < 200u * 1024; ++i) {
    answer += "Here is what changes in part " + std::to_string(i) + " of the module.\n\n";
    answer += "<<<QUORVANE-PATCH file=src/part" + std::to_string(i) + ".ts>>>\n@@ anchor\n" +
              source_line(i) + "\n--- remove\n" + source_line(i + 1) + "\n+++ insert\n" +
              source_line(i + 2) + "\n@@ end\n<<<END QUORVANE-PATCH>>>\n\n";
    answer += "### src/file" + std::to_string(i) + ".ts\n```ts\n";
    for (std::size_t k = 0; k < 20; ++k) answer += source_line(i * 20 + k) + "\n";
    answer += "```\n\nA sample:\n```js\nconsole.log(" + std::to_string(i) + ");\n```\n\n";
  }
  return answer;
}

void ReadMixedAnswerOf200Kilobytes(benchmark::State& state) {
  std::string answer = large_answer();
  for (auto _ : state) {
    auto blocks = qor::patch::parse_patch_blocks(answer);
    auto scan = qor::patch::classify_fenced_files(answer);
    benchmark::DoNotOptimize(blocks);
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(ReadMixedAnswerOf200Kilobytes)->Unit(benchmark::kMillisecond);

}  // namespace
