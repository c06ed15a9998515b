#pragma once

// Runs the debug session task on a runtime of its own and records what reaches the page.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qor/dap/session.h"
#include "qor/testing/temp_tree.h"

namespace qor::dap::testing {

struct Event {
  std::string name;
  nlohmann::json payload;
};

// Owned through the sink, so a reader that outlives the test still has somewhere to send.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;

  std::vector<Event> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits until `done(events)` holds; the guard only keeps a broken session from hanging.
  bool wait(const std::function<bool(const std::vector<Event>&)>& done,
            std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, guard, [&] { return done(events); });
  }
  std::size_t count(const std::string& name, const std::function<bool(const Event&)>& also = {}) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const Event& e : events) n += e.name == name && (!also || also(e));
    return n;
  }
  bool wait_count(const std::string& name, std::size_t n,
                  const std::function<bool(const Event&)>& also = {}) {
    return wait([&](const std::vector<Event>& all) {
      std::size_t seen = 0;
      for (const Event& e : all) seen += e.name == name && (!also || also(e));
      return seen >= n;
    });
  }
};

class SessionHarness {
 public:
  explicit SessionHarness(DapTimings timings = {})
      : work_(io_.get_executor()), recorder_(std::make_shared<Recorder>()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    auto recorder = recorder_;
    supervisor_ = dap_session_start(
        io_,
        [recorder](std::string name, nlohmann::json payload) {
          {
            std::lock_guard lock(recorder->mutex);
            recorder->events.push_back({std::move(name), std::move(payload)});
          }
          recorder->changed.notify_all();
        },
        timings);
  }
  // The task ends once its handle is gone, dropping every session; the runtime then runs until
  // every adapter has ended (or been killed after the linger time).
  ~SessionHarness() {
    supervisor_.reset();
    work_.reset();
    for (std::thread& t : threads_) t.join();
  }

  DapSupervisor& supervisor() { return *supervisor_; }
  Recorder& events() { return *recorder_; }

  // Sends the command `make` builds around a one-shot and waits for its answer; nothing when the
  // one-shot closed unanswered.
  template <class T, class Make>
  std::optional<T> ask(Make make) {
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    base::OneShot<T> reply(
        [promise](std::optional<T> value) { promise->set_value(std::move(value)); });
    supervisor_->send(make(std::move(reply)));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::nullopt;
    }
    return future.get();
  }

  LaunchOutcome launch(const std::string& id, LaunchConfig config, const std::string& root) {
    auto answer = ask<LaunchOutcome>([&](base::OneShot<LaunchOutcome> reply) {
      return command::Launch{id, std::move(config), root, std::move(reply)};
    });
    return answer ? std::move(*answer) : LaunchOutcome::failure("one-shot closed");
  }
  FramesOutcome stack_trace(const std::string& id, std::uint64_t thread) {
    auto answer = ask<FramesOutcome>([&](base::OneShot<FramesOutcome> reply) {
      return command::StackTrace{id, thread, std::move(reply)};
    });
    return answer ? std::move(*answer) : FramesOutcome::failure("one-shot closed");
  }
  ValueOutcome scopes(const std::string& id, std::uint64_t frame) {
    auto answer = ask<ValueOutcome>([&](base::OneShot<ValueOutcome> reply) {
      return command::Scopes{id, frame, std::move(reply)};
    });
    return answer ? std::move(*answer) : ValueOutcome::failure("one-shot closed");
  }
  VariablesOutcome variables(const std::string& id, std::uint64_t reference) {
    auto answer = ask<VariablesOutcome>([&](base::OneShot<VariablesOutcome> reply) {
      return command::Variables{id, reference, std::move(reply)};
    });
    return answer ? std::move(*answer) : VariablesOutcome::failure("one-shot closed");
  }
  ValueOutcome set_breakpoints(const std::string& id, std::vector<SourceBreakpoint> list) {
    auto answer = ask<ValueOutcome>([&](base::OneShot<ValueOutcome> reply) {
      return command::SetBreakpoints{id, std::move(list), std::move(reply)};
    });
    return answer ? std::move(*answer) : ValueOutcome::failure("one-shot closed");
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<DapSupervisor> supervisor_;
};

// Polls `done` for up to 30 seconds, for states no event announces (a process gone).
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the process `pid` is gone (reaped, or never ours and ended).
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace qor::dap::testing
