// Reading and writing a settings-sized record and an agent-protocol line, from text and from a
// parsed value, against nlohmann's own parser as the yardstick.
#include "qor/base/json_reader.h"

#include <benchmark/benchmark.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "qor/base/json_writer.h"

namespace {

using qor::base::JsonIn;

// A protocol-like line: an id, a method and params with a nested array of strings.
std::string make_line() {
  // The library turns a braced list into an object when its elements are all pairs that start with
  // a string; the three plain paths therefore stay an array. The text value is 400 + 1 + 8 + 1 + 2
  // + 3 = 415 bytes in UTF-8, and its newline and quotes must be escaped in the written line.
  nlohmann::json params = {{"sessionId", "5b0c6f1e-3f1a-4c35-9d1b-7b4a3b9d2e10"},
                           {"update",
                            {{"kind", "agent_message_chunk"},
                             {"text", std::string(400, 'x') + "\n\"quoted\" \u00e9\u4e2d"}}},
                           {"paths", {"src/main.cpp", "src/lib.cpp", "include/lib.h"}}};
  // The id is 2^64 - 1, the largest value a std::uint64_t holds. It would not survive a trip
  // through a signed integer or a double, so the readers have to keep it unsigned.
  return qor::base::json_compact({{"jsonrpc", "2.0"},
                                  {"id", 18446744073709551615ULL},
                                  {"method", "session/update"},
                                  {"params", params}});
}

struct Line {
  std::uint64_t id = 0;
  std::string method;
  std::size_t text_bytes = 0;
};

// The position of a key here is the field number that read_line switches on: "id" is 1, "method" 2
// and "params" 3. Reordering this list means renumbering those cases.
constexpr std::array<std::string_view, 4> kLineKeys = {"jsonrpc", "id", "method", "params"};
const qor::base::JsonRecordShape kLineShape{"Line", kLineKeys, 0};

Line read_line(JsonIn& in) {
  Line line;
  qor::base::read_record(in, kLineShape, [&](std::size_t field) {
    switch (field) {
      case 1:
        line.id = in.read_u64();
        break;
      case 2:
        line.method = in.read_string();
        break;
      case 3:
        in.begin_object();
        while (auto key = in.next_key()) {
          // Leaves the value of "sessionId" or "paths" unread and relies on the reader to pass
          // over it at the next call for a key.
          if (*key != "update") continue;
          in.begin_object();
          // Runs until the keys of "update" are used up, even once "text" is found. Stopping early
          // would leave the reader inside this object when the outer loop asks for its next key.
          while (auto inner = in.next_key()) {
            if (*inner == "text") line.text_bytes = in.read_string().size();
          }
        }
        break;
      default:
        break;
    }
  });
  return line;
}

void BM_ReadLineFromText(benchmark::State& state) {
  std::string text = make_line();
  for (auto _ : state) {
    auto line = qor::base::json_from_text(text, read_line);
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLineFromText);

void BM_ParseLineToValue(benchmark::State& state) {
  std::string text = make_line();
  for (auto _ : state) {
    auto value = qor::base::json_parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLineToValue);

void BM_NlohmannParseLine(benchmark::State& state) {
  std::string text = make_line();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseLine);

void BM_ReadLineFromValue(benchmark::State& state) {
  // Parsed once, ahead of the loop, so the timing covers just the walk over a finished tree by the
  // same read_line that the text benchmark uses.
  nlohmann::json value = nlohmann::json::parse(make_line());
  for (auto _ : state) {
    auto line = qor::base::json_from_value(value, read_line);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_ReadLineFromValue);

void BM_WriteLineCompact(benchmark::State& state) {
  nlohmann::json value = nlohmann::json::parse(make_line());
  for (auto _ : state) {
    std::string text = qor::base::json_compact(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteLineCompact);

}  // namespace
