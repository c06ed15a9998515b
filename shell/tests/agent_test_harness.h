#pragma once

// The page's side of agent sessions for the shell's tests: an App with the states the agent
// commands use, every event and "agent" log record captured, and calls through the dispatcher.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_launch.h"
#include "command_call.h"
#include "core/app_log.h"
#include "core/events.h"
#include "qor/agent/supervisor.h"
#include "qor/testing/temp_tree.h"
#include "settings/settings_state.h"
#include "states/agent_state.h"
#include "states/managed_states.h"
#include "states/workspace_state.h"

namespace qor::shell::agent_testing {

namespace fs = std::filesystem;
using nlohmann::json;
using qor::testing::TempTree;

constexpr auto kLimit = std::chrono::seconds(60);  // only a broken build waits this long

using Answer = CommandResult;

struct Event {
  std::string name;
  json payload;
};

// What the installed emitter and log sink write to. They share it with the test rather than
// point into it: a session's last output may be on its way through a copy of the emitter while
// the test ends, and must find the capture still there.
struct Capture {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<std::pair<std::string, std::string>> logs;
};

class AgentSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.agent_seams().timings.shutdown_grace = std::chrono::milliseconds(100);
    manage_states(app.states);  // the agent host reaches several of them
    previous_emitter =
        set_event_emitter([shared = capture](std::string_view name, const std::string& text) {
          {
            std::lock_guard guard(shared->lock);
            shared->events.push_back({std::string(name), json::parse(text)});
          }
          shared->changed.notify_all();
          return std::optional<std::string>();
        });
    previous_log = set_log_sink([shared = capture](long long, std::string_view category,
                                                   LogLevel level, std::string_view message) {
      std::lock_guard guard(shared->lock);
      if (category == "agent")
        shared->logs.push_back({std::string(log_level_name(level)), std::string(message)});
    });
  }
  void TearDown() override {
    // Every session of this test's supervisor ends before the capture goes away.
    if (auto runtime = state<AgentState>().runtime()) {
      for (const std::string& id : started) call("agent_stop", {{"sessionId", id}});
      for (const std::string& id : started) {
        wait_event([&](const Event& e) {
          return e.name == "agent:state" && e.payload["sessionId"] == id &&
                 e.payload["state"] == "stopped";
        });
      }
    }
    set_event_emitter(previous_emitter);
    set_log_sink(previous_log);
  }

  template <class T>
  T& state() {
    return *app.states.find<T>();
  }

  void open_folder() { state<WorkspaceState>().set_root(workspace.path().string()); }

  // The catalog file with `agents` as its entries.
  static void write_agents_file(const json& agents) {
    fs::path file = agent_catalog_file();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << json{{"agents", agents}}.dump();
  }

  std::future<CommandAnswer> call_async(const std::string& command, json args) {
    return shell::call_async(app, command, std::move(args));
  }
  Answer call(const std::string& command, json args) {
    return parsed_answer(call_and_wait(app, command, std::move(args)));
  }
  static Answer settle(std::future<CommandAnswer>& answered) {
    return parsed_answer(wait_answer(answered, "the call"));
  }

  Answer start(const std::string& session_id, const std::string& agent_id) {
    Answer answer = call("agent_start", {{"sessionId", session_id},
                                         {"agentId", agent_id},
                                         {"autoApproveEdits", false},
                                         {"autoApproveCommands", false}});
    if (answer.ok) started.push_back(session_id);
    return answer;
  }

  std::optional<json> wait_event(const std::function<bool(const Event&)>& match) {
    std::unique_lock guard(lock);
    std::optional<json> found;
    changed.wait_for(guard, kLimit, [&] {
      for (const Event& e : events) {
        if (match(e)) {
          found = e.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<Event> events_named(const std::string& name) {
    std::lock_guard guard(lock);
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  App app;
  TempTree workspace;
  std::vector<std::string> started;
  std::mutex& lock = capture->lock;
  std::condition_variable& changed = capture->changed;
  std::vector<Event>& events = capture->events;
  std::vector<std::pair<std::string, std::string>>& logs = capture->logs;
  EventEmitter previous_emitter;
  LogSink previous_log;
};

}  // namespace qor::shell::agent_testing
