// The adapter forwarding a run of 100,000 answer deltas to the host: the real program asks a
// stand-in answer service on 127.0.0.1, whose live stream sends the deltas one write each and then
// its "done" event. Measured: how long after the service's last byte the prompt's answer line
// reaches the host (the counter after_last_byte_ms; the goal is under 200), and the whole prompt.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "http_stand_in.h"
#include "qor/base/process.h"

namespace {

using qor::osprine_adapter::testing::Connection;
using qor::osprine_adapter::testing::HttpSeen;
using qor::osprine_adapter::testing::HttpStandIn;
using qor::osprine_adapter::testing::Json;
using qor::osprine_adapter::testing::sse;
using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 100000;

// Reads the adapter's output until the response to prompt `id`; false when the output ends.
bool read_until_response(int fd, int id, std::string& buffer) {
  const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
  char chunk[65536];
  for (;;) {
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos;) {
      bool found = buffer.compare(start, head.size(), head) == 0;
      start = end + 1;
      if (found) {
        buffer.erase(0, start);
        return true;
      }
    }
    buffer.erase(0, start);
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void BM_AdapterDeltas(benchmark::State& state) {
  const std::string delta = sse("answer_delta", {{"text", "word "}});
  std::string answer;
  for (int i = 0; i < kDeltas; ++i) answer += "word ";
  const std::string done = sse("done", {{"answer", answer}, {"status", "answered"}});
  std::atomic<Clock::rep> last_byte{0};
  HttpStandIn service([&](const HttpSeen& request, Connection& c) {
    if (request.target.ends_with("/ask")) return c.json({{"request_id", "r1"}});
    if (!request.target.ends_with("/stream")) return c.reply(404, "Not Found", "", "");
    c.head(200, "OK", "text/event-stream");
    for (int i = 0; i < kDeltas; ++i) c.send(delta);
    c.send(done);
    last_byte = Clock::now().time_since_epoch().count();
  });

  qor::base::SpawnOptions options;
  options.program = OSPRINE_ADAPTER_BINARY;
  options.stderr_mode = qor::base::Stdio::kNull;
  options.env_changes = {{"OSPRINE_OPENAI_URL", std::nullopt},
                         {"OSPRINE_API_KEY", "osp_bench"},
                         {"OSPRINE_BASE_URL", service.url()}};
  std::string error;
  auto adapter = qor::base::ChildProcess::spawn(options, &error);
  if (!adapter) return state.SkipWithError(error.c_str());
  const int out = adapter->stdout_pipe().get();
  std::string buffer;
  double total_ms = 0;
  double worst_ms = 0;
  int id = 0;
  for (auto _ : state) {
    Json prompt = {
        {"jsonrpc", "2.0"},
        {"id", ++id},
        {"method", "session/prompt"},
        {"params",
         {{"sessionId", "s"}, {"ground", false}, {"prompt", {{{"type", "text"}, {"text", "q"}}}}}}};
    adapter->write_stdin(prompt.dump() + "\n");
    if (!read_until_response(out, id, buffer)) return state.SkipWithError("the adapter ended");
    auto answered = Clock::now();
    double ms = std::chrono::duration<double, std::milli>(
                    answered - Clock::time_point(Clock::duration(last_byte.load())))
                    .count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
  }
  state.counters["after_last_byte_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["worst_after_last_byte_ms"] = worst_ms;
  adapter->close_stdin();
  adapter->wait();
}
BENCHMARK(BM_AdapterDeltas)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
