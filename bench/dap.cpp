// Debugging a Python program with Debian's debugpy: launch to the first stop, and one step cycle
// (next, the stopped event, stackTrace, scopes, variables) through the session task, beside the
// same requests written straight to another debugpy over its pipes. The difference of the two
// cycles is the bridge's own time.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qor/base/process.h"
#include "qor/dap/framing.h"
#include "qor/dap/session.h"

namespace {

namespace dap = qor::dap;
namespace base = qor::base;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times a Python debug session along two routes, through the session supervisor and by speaking
// the debug protocol straight to an adapter process. Bridge runs the supervisor on two threads and
// turns its replies and stopped events into blocking calls; Direct works on the calling thread,
// reading the adapter's pipe until the wanted message turns up. Both launch the same endless loop
// and stop it on entry. A step cycle needs the debuggee stopped when it begins and leaves it
// stopped again, so the first stop must have been awaited before the first cycle.
constexpr const char* kPython = "/usr/bin/python3";
// A loop that a next never leaves.
constexpr const char* kProgram = "i = 0\nwhile True:\n    i += 1\n";

fs::path program_file() {
  static fs::path file = [] {
    fs::path folder = fs::temp_directory_path() / ("qor-bench-dap-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the path is handed to a debugger.
    std::ofstream(folder / "loop.py") << kProgram;
    return folder / "loop.py";
  }();
  return file;
}

dap::LaunchConfig loop_config() {
  dap::LaunchConfig config;
  config.language = "python";
  config.program = program_file().string();
  config.python_path = kPython;
  config.stop_on_entry = true;
  return config;
}

// The session task on a runtime of its own; counts the stopped events.
class Bridge {
 public:
  Bridge() : work_(io_.get_executor()) {
    // The work guard already exists here, so run() keeps both threads waiting for work instead of
    // returning at once.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    supervisor_ = dap::dap_session_start(io_, [this](std::string name, nlohmann::json payload) {
      if (name != "dap:stopped") return;
      std::lock_guard lock(mutex_);
      ++stops_;
      thread_ = payload["threadId"].get<std::uint64_t>();
      changed_.notify_all();
    });
  }
  // The order matters: the supervisor is let go while the threads still run, then the guard, so
  // that run() can return once no work is left. The joins come last, because destroying a joinable
  // std::thread ends the process.
  ~Bridge() {
    supervisor_.reset();
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  // Turns an asynchronous command into a blocking call: make receives the reply callback and
  // returns the command to send. A reply without a value becomes an exception, so get() throws
  // instead of waiting on. Since get() blocks, this belongs on the benchmark's thread and not on
  // one that runs io_.
  template <class T, class Make>
  T ask(Make make) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    supervisor_->send(make(base::OneShot<T>([promise](std::optional<T> value) {
      if (value) {
        promise->set_value(std::move(*value));
      } else {
        promise->set_exception(std::make_exception_ptr(std::runtime_error("dropped")));
      }
    })));
    return future.get();
  }
  void launch(const std::string& id) {
    auto launched = ask<dap::LaunchOutcome>([&](auto reply) {
      return dap::command::Launch{id, loop_config(), program_file().parent_path().string(),
                                  std::move(reply)};
    });
    if (!launched) throw std::runtime_error(launched.error());
  }
  // Waits for a running total, not for the next event, so a stop that arrived before the call
  // still counts. The result is the thread of the latest stop, and there is no time limit.
  std::uint64_t wait_stops(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stops_ >= n; });
    return thread_;
  }
  int stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  void reset_stops() {
    std::lock_guard lock(mutex_);
    stops_ = 0;
  }
  dap::DapSupervisor& supervisor() { return *supervisor_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<dap::DapSupervisor> supervisor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The count and the thread id are written by the event callback on a runtime thread and read by
  // the benchmark's thread, so both are touched only under mutex_.
  int stops_ = 0;
  std::uint64_t thread_ = 0;
};

void step_cycle(Bridge& bridge, const std::string& id) {
  // The count is read before Next is sent. With one stop so far the wait is for a total of 2; read
  // after sending, it could already include the new stop, and the wait would be for a third.
  int before = bridge.stops();
  bridge.supervisor().send(dap::command::Next{id});
  std::uint64_t thread = bridge.wait_stops(before + 1);
  auto frames = bridge.ask<dap::FramesOutcome>([&](auto reply) {
    return dap::command::StackTrace{id, thread, std::move(reply)};
  });
  if (!frames || frames.value().empty()) throw std::runtime_error("no frames");
  auto scopes = bridge.ask<dap::ValueOutcome>([&](auto reply) {
    return dap::command::Scopes{id, frames.value()[0].id, std::move(reply)};
  });
  // References and frame ids hold only while the debuggee stays stopped, so each cycle asks for
  // them again, starting from the top frame.
  std::uint64_t reference = scopes.value()["body"]["scopes"][0]["variablesReference"];
  auto variables = bridge.ask<dap::VariablesOutcome>([&](auto reply) {
    return dap::command::Variables{id, reference, std::move(reply)};
  });
  benchmark::DoNotOptimize(variables);
}

// Another debugpy spoken to directly: blocking writes and reads on its pipes.
class Direct {
 public:
  Direct() {
    base::SpawnOptions options;
    options.program = kPython;
    options.args = {"-m", "debugpy.adapter"};
    options.cwd = program_file().parent_path();
    options.stderr_mode = base::Stdio::kNull;
    std::string error;
    child_ = base::ChildProcess::spawn(options, &error);
    if (!child_) throw std::runtime_error(error);
    request("initialize", {{"adapterID", "bench"}, {"pathFormat", "path"}});
    // Sent without waiting for its response, which is collected after configurationDone. Because
    // until() drops what does not match, these waits have to follow the order in which the adapter
    // sends its messages.
    int launch = send("launch", {{"type", "python"},
                                 {"request", "launch"},
                                 {"program", program_file().string()},
                                 {"python", kPython},
                                 {"console", "internalConsole"},
                                 {"stopOnEntry", true}});
    until([](const nlohmann::json& m) { return m.value("event", "") == "initialized"; });
    request("configurationDone", nlohmann::json::object());
    until([&](const nlohmann::json& m) { return m.value("request_seq", -1) == launch; });
    thread_ = until([](const nlohmann::json& m) {
      return m.value("event", "") == "stopped";
    })["body"]["threadId"];
  }
  // debugpy ends its debuggee (in a process group of its own) on disconnect; it is given the time
  // to, before the adapter's group is killed.
  ~Direct() {
    send("disconnect", {{"restart", false}, {"terminateDebuggee", true}});
    child_->close_stdin();
    // A pidfd becomes readable when its process ends, so the poll returns at that moment, or after
    // 5 seconds at the latest.
    pollfd ended{child_->pidfd(), POLLIN, 0};
    ::poll(&ended, 1, 5000);
  }

  void cycle() {
    // The response to next is not awaited by itself: the wait for the stop drops it, or a later
    // request does, as its request_seq differs.
    send("next", {{"threadId", thread_}});
    until([](const nlohmann::json& m) { return m.value("event", "") == "stopped"; });
    auto frames = request("stackTrace", {{"threadId", thread_}, {"startFrame", 0}, {"levels", 20}});
    auto scopes = request("scopes", {{"frameId", frames["body"]["stackFrames"][0]["id"]}});
    auto variables = request(
        "variables", {{"variablesReference", scopes["body"]["scopes"][0]["variablesReference"]}});
    benchmark::DoNotOptimize(variables);
  }

 private:
  int send(const std::string& command, nlohmann::json arguments) {
    int seq = next_seq_++;
    nlohmann::json message = {
        {"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
    child_->write_stdin(dap::dap_frame(message.dump()));
    return seq;
  }
  // Events carry no request_seq and give -1 here, which never equals a sequence number, as those
  // count up from 1.
  nlohmann::json request(const std::string& command, nlohmann::json arguments) {
    int seq = send(command, std::move(arguments));
    return until([&](const nlohmann::json& m) { return m.value("request_seq", -1) == seq; });
  }
  template <class Match>
  nlohmann::json until(Match match) {
    for (;;) {
      // Messages already queued are looked at before reading, as a read could block while the
      // wanted one is in hand. Each is removed whether it matches or not; those behind a match
      // stay for the next call.
      while (!bodies_.empty()) {
        nlohmann::json message = nlohmann::json::parse(bodies_.front());
        bodies_.erase(bodies_.begin());
        if (match(message)) return message;
      }
      char buffer[8192];
      ssize_t n = ::read(child_->stdout_pipe().get(), buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("debugpy ended");
      // One read may bring several messages or only part of one; the decoder lives as long as the
      // connection, so a part is completed by later reads.
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                    [&](std::string&& body) { bodies_.push_back(std::move(body)); });
    }
  }

  std::unique_ptr<base::ChildProcess> child_;
  dap::DapFrameDecoder decoder_;
  std::vector<std::string> bodies_;
  int next_seq_ = 1;
  std::uint64_t thread_ = 0;
};

void BM_LaunchToFirstStop(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    Bridge bridge;
    std::string id = "launch-" + std::to_string(++n);
    // The clock starts once the runtime and supervisor exist and is read before Terminate, so
    // setting up and tearing down the bridge are left out of the time.
    auto start = Clock::now();
    bridge.launch(id);
    bridge.wait_stops(1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    bridge.supervisor().send(dap::command::Terminate{id});
  }
}
BENCHMARK(BM_LaunchToFirstStop)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StepCycleThroughTheBridge(benchmark::State& state) {
  Bridge bridge;
  bridge.launch("cycle");
  bridge.wait_stops(1);
  for (auto _ : state) step_cycle(bridge, "cycle");
  bridge.supervisor().send(dap::command::Terminate{"cycle"});
}
BENCHMARK(BM_StepCycleThroughTheBridge)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_StepCycleStraightToDebugpy(benchmark::State& state) {
  Direct direct;
  for (auto _ : state) direct.cycle();
}
BENCHMARK(BM_StepCycleStraightToDebugpy)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
