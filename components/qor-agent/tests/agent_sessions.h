#pragma once
// The agent sessions' test bench: a supervisor that starts the scripted fake agent over real
// pipes, the events it sends, and waits bounded by a generous patience.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qor/agent/session_tools.h"
#include "qor/agent/supervisor.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent::testing_sessions {

using namespace std::chrono_literals;

// Generous: these bound waits for things that must happen, they measure nothing.
constexpr auto kPatience = 30s;

using Event = std::pair<std::string, nlohmann::json>;

class EventLog {
 public:
  base::EventSink sink() {
    return [this](std::string name, nlohmann::json payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::move(name), std::move(payload));
      changed_.notify_all();
    };
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until some event satisfies `pred`; gives its index.
  template <class Pred>
  std::optional<std::size_t> wait_for(Pred pred) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (std::size_t i = 0; i < events_.size(); ++i) {
        if (pred(events_[i])) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<std::size_t> wait_state(const std::string& session, const std::string& state) {
    return wait_for([&](const Event& e) {
      return e.first == "agent:state" && e.second["sessionId"] == session &&
             e.second["state"] == state;
    });
  }
  // Waits for an agent:log line containing `text`; gives the line.
  std::string wait_log(const std::string& text) {
    auto at = wait_for([&](const Event& e) {
      return e.first == "agent:log" &&
             e.second["message"].get<std::string>().find(text) != std::string::npos;
    });
    if (!at) return {};
    return events()[*at].second["message"].get<std::string>();
  }
  std::vector<std::string> states(const std::string& session) const {
    std::vector<std::string> out;
    for (const Event& e : events()) {
      if (e.first == "agent:state" && e.second["sessionId"] == session) {
        out.push_back(e.second["state"].get<std::string>());
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// True while `pid` names a live process (a zombie counts as gone: it has ended).
inline bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}
// True once `pid` is gone from /proc entirely (reaped, no zombie).
inline bool process_gone(int pid) {
  return !std::ifstream("/proc/" + std::to_string(pid) + "/stat");
}

template <class Pred>
bool eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

template <class T>
std::optional<T> await(std::future<std::optional<T>>& future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return std::nullopt;
  }
  return future.get();
}

template <class T>
std::pair<Reply<T>, std::future<std::optional<T>>> reply_pair() {
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto future = promise->get_future();
  return {Reply<T>([promise](std::optional<T> value) { promise->set_value(std::move(value)); }),
          std::move(future)};
}

inline AgentTimings fast_timings() {
  AgentTimings t;
  t.initialize_limit = 20s;
  t.cancel_grace = 300ms;
  t.shutdown_grace = 300ms;
  return t;
}
// The host-tool calls whose answers are still to come. A tool may answer from a thread of its
// own (a slow one, one whose permission prompt a stop cancelled), and its answer holds the
// session, whose channels belong to the test's io_context: the context must not be destroyed
// before every such answer has been given and let go.
class ToolCallsInFlight : public std::enable_shared_from_this<ToolCallsInFlight> {
 public:
  // `tools` with every call counted until its answer has been given and dropped.
  std::shared_ptr<HostToolContext> counted(std::shared_ptr<HostToolContext> tools) {
    if (!tools) return tools;
    return std::make_shared<Counted>(std::move(tools), shared_from_this());
  }
  bool wait_until_none() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return calls_ == 0; });
  }

 private:
  class Counted final : public HostToolContext {
   public:
    Counted(std::shared_ptr<HostToolContext> tools, std::shared_ptr<ToolCallsInFlight> calls)
        : tools_(std::move(tools)), calls_(std::move(calls)) {}
    void dispatch(std::string method, nlohmann::json params,
                  std::function<void(HostToolOutcome)> done) override {
      calls_->change(+1);
      tools_->dispatch(std::move(method), std::move(params),
                       [calls = calls_, done = std::move(done)](HostToolOutcome outcome) mutable {
                         done(std::move(outcome));
                         done = nullptr;  // the answer and the session it holds go first
                         calls->change(-1);
                       });
    }

   private:
    std::shared_ptr<HostToolContext> tools_;
    std::shared_ptr<ToolCallsInFlight> calls_;
  };

  void change(int by) {
    std::lock_guard lock(mutex_);
    calls_ += by;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
};

// A supervisor on three threads of its own, whose sessions get their host tools from `tools`;
// each session's permission state is kept for the test.
class AgentSessions : public ::testing::Test {
 protected:
  void start_runtime(AgentTimings timings, HostToolsFactory tools) {
    timings_ = timings;
    runtime_ = agent_state_new(
        io_, log_.sink(),
        [this, tools = std::move(tools)](const std::filesystem::path& root,
                                         std::shared_ptr<PermissionState> state,
                                         const std::string& id) {
          {
            std::lock_guard lock(permissions_mutex_);
            permissions_[id] = state;
          }
          return tool_calls_->counted(tools(root, std::move(state), id));
        },
        timings);
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    runtime_.reset();
    EXPECT_TRUE(tool_calls_->wait_until_none()) << "a host tool never answered";
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  AgentSpec fake(std::vector<std::string> script) {
    return AgentSpec{"fake", "Fake Agent", QOR_FAKE_AGENT, std::move(script), {}, "", true};
  }

  std::optional<StartOutcome> start(const std::string& id, AgentSpec spec) {
    auto [reply, future] = reply_pair<StartOutcome>();
    EXPECT_TRUE(runtime_->submit(
        command::Start{id, std::move(spec), tree_.path(), {}, false, std::move(reply)}));
    return await(future);
  }
  // Starts the fake agent with `script` (after "pid" and "init") and gives its pid.
  int start_ok(const std::string& id, std::vector<std::string> script) {
    script.insert(script.begin(), {"pid", "init"});
    auto started = start(id, fake(std::move(script)));
    EXPECT_TRUE(started && started->ok()) << (started && !started->ok() ? started->error() : "");
    return pid_of(log_.wait_log("pid "));
  }
  static int pid_of(const std::string& line) {
    return line.size() > 4 ? std::stoi(line.substr(line.rfind(' ') + 1)) : -1;
  }

  std::future<std::optional<PromptOutcome>> prompt(const std::string& id, nlohmann::json text) {
    auto [reply, future] = reply_pair<PromptOutcome>();
    EXPECT_TRUE(runtime_->submit(
        command::Prompt{id, std::move(text), nlohmann::json::object(), nullptr, std::move(reply)}));
    return std::move(future);
  }

  std::shared_ptr<PermissionState> permissions(const std::string& id) {
    std::lock_guard lock(permissions_mutex_);
    return permissions_[id];
  }

  std::mutex permissions_mutex_;
  std::map<std::string, std::shared_ptr<PermissionState>> permissions_;
  testing::TempTree tree_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  EventLog log_;
  AgentTimings timings_;
  std::shared_ptr<ToolCallsInFlight> tool_calls_ = std::make_shared<ToolCallsInFlight>();
  std::shared_ptr<AgentRuntime> runtime_;
};

}  // namespace qor::agent::testing_sessions
