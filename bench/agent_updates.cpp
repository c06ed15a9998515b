// Streams session/update notifications from the fake agent through the supervisor to an event
// sink: how many updates per second reach the page side, and how long each takes from the agent's
// write to the sink (the latency the host adds on top of the pipe).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "qor/agent/supervisor.h"

namespace {

// Each timed round submits a Prompt to a newly started session and ends once the sink has counted
// kUpdates notifications. Three threads run the io_context handed to the runtime, while the
// benchmark's own thread submits commands and waits on the sink's condition variable. The sink's
// mutex guards the count and the latencies both sides use, and these are cleared after the agent
// has started and before it is prompted. Start and Stop are submitted with the timer paused.
constexpr int kUpdates = 100000;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Sink {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
  std::vector<long long> latencies_ns;

  // The returned callback keeps a pointer to this Sink, so the Sink must outlive the runtime that
  // calls it.
  qor::base::EventSink make() {
    return [this](std::string name, nlohmann::json payload) {
      if (name != "agent:update") return;
      // Taken before the lock, so waiting for the mutex does not count as latency. The difference
      // only has meaning if "t" comes from the same monotonic clock.
      long long latency = monotonic_ns() - payload["t"].get<long long>();
      std::lock_guard lock(mutex);
      latencies_ns.push_back(latency);
      if (++count == kUpdates) done.notify_all();
    };
  }
};

void BM_AgentUpdates(benchmark::State& state) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  Sink sink;
  auto runtime = qor::agent::agent_state_new(io, sink.make(), nullptr);
  int session = 0;
  std::vector<long long> all;

  for (auto _ : state) {
    state.PauseTiming();
    std::string id = "bench-" + std::to_string(++session);
    qor::agent::AgentSpec spec{"fake",
                               "Fake",
                               QOR_FAKE_AGENT,
                               {"quiet", "init", "expect=session/prompt",
                                "updates=" + std::to_string(kUpdates), "reply={}", "drain"},
                               {},
                               "",
                               true};
    std::promise<bool> started;
    runtime->submit(
        qor::agent::command::Start{id,
                                   spec,
                                   std::filesystem::temp_directory_path(),
                                   {},
                                   false,
                                   qor::agent::Reply<qor::agent::StartOutcome>([&](auto outcome) {
                                     started.set_value(outcome && outcome->ok());
                                   })});
    if (!started.get_future().get()) {
      state.SkipWithError("the fake agent did not start");
      break;
    }
    {
      std::lock_guard lock(sink.mutex);
      sink.count = 0;
      sink.latencies_ns.clear();
    }
    state.ResumeTiming();

    runtime->submit(qor::agent::command::Prompt{id, "go", nullptr, nullptr, {}});
    std::unique_lock lock(sink.mutex);
    // The predicate is tested under the mutex, so updates that all arrived before this wait began
    // still end it.
    sink.done.wait(lock, [&] { return sink.count == kUpdates; });
    all.insert(all.end(), sink.latencies_ns.begin(), sink.latencies_ns.end());
    lock.unlock();

    state.PauseTiming();
    runtime->submit(qor::agent::command::Stop{id});
    state.ResumeTiming();
  }

  state.SetItemsProcessed(state.iterations() * kUpdates);
  state.counters["updates_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kUpdates), benchmark::Counter::kIsRate);
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    // Three full rounds give 300,000 sorted samples: the median is at index 150,000 and the 99th
    // percentile at 297,000. Dividing by 1000.0 turns nanoseconds into microseconds.
    state.counters["latency_p50_us"] = all[all.size() / 2] / 1000.0;
    state.counters["latency_p99_us"] = all[all.size() * 99 / 100] / 1000.0;
  }

  // A failed start leaves the loop and comes through here too: a std::thread destroyed while still
  // joinable would terminate the program.
  runtime.reset();
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_AgentUpdates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
