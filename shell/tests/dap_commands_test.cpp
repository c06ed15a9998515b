/*
 * Sends debug commands by name through the dispatcher and checks the parsed answers, then what
 * DapState holds afterwards. Before each test the fixture swaps the event emitter and the log sink
 * for recorders, and it puts the previous ones back at the end. Events and log lines may come from
 * another thread, so both lists sit behind one mutex, and a condition variable lets a test wait
 * for an event. The last test leaves the commands aside and calls DapState::get_or_create from
 * eight threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "command_call.h"
#include "core/app_log.h"
#include "core/events.h"
#include "qor/dap/session.h"
#include "qor/testing/temp_tree.h"
#include "states/dap_state.h"

namespace qor::shell {
namespace {

using nlohmann::json;

// The page's side of the debug commands: answers, dap:* events and "dap" log lines.
class DapCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states.emplace<DapState>();
    previous_emitter = set_event_emitter([this](std::string_view name, const std::string& text) {
      std::lock_guard guard(lock);
      // json::parse throws on text that is not JSON, so a malformed payload is never recorded as
      // an event.
      events.emplace_back(std::string(name), json::parse(text));
      changed.notify_all();
      return std::optional<std::string>();
    });
    previous_log = set_log_sink(
        [this](long long, std::string_view category, LogLevel, std::string_view message) {
          std::lock_guard guard(lock);
          // Other categories are dropped here, which lets the tests compare the whole list
          // exactly.
          if (category == "dap") logs.emplace_back(message);
        });
  }
  // Both recorders capture this, so they must be taken out before the fixture is destroyed.
  void TearDown() override {
    set_event_emitter(previous_emitter);
    set_log_sink(previous_log);
  }

  CommandResult call(const std::string& command, json args) {
    return parsed_answer(call_and_wait(app, command, std::move(args)));
  }
  // Gives a copy made under the lock, so a comparison can't race with a line being added.
  std::vector<std::string> log_lines() {
    std::lock_guard guard(lock);
    return logs;
  }
  // Searches everything recorded since SetUp, so an event that came before the call counts too.
  // Nothing is consumed: a second wait for the same name returns at once.
  bool wait_event(const std::string& name) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] {
      for (auto& [n, payload] : events) {
        if (n == name) return true;
      }
      return false;
    });
  }

  App app;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> logs;
  EventEmitter previous_emitter;
  LogSink previous_log;
};

json config(const std::string& language, const std::string& program) {
  return {{"language", language}, {"program", program}};
}

TEST_F(DapCommandsTest, BeforeTheFirstLaunchEveryCommandGivesItsFixedAnswer) {
  for (const char* step :
       {"dap_continue", "dap_next", "dap_step_in", "dap_step_out", "dap_pause", "dap_terminate"}) {
    CommandResult answer = call(step, {{"sessionId", "s1"}});
    EXPECT_TRUE(answer.ok) << step;
    EXPECT_EQ(answer.value, nullptr) << step;
  }
  // The exact list shows that the other five steps logged nothing.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"DAP terminated: s1"});
  EXPECT_EQ(call("dap_stack_trace", {{"sessionId", "s1"}, {"threadId", 1}}).value, json::array());
  EXPECT_EQ(call("dap_variables", {{"sessionId", "s1"}, {"variablesReference", 1}}).value,
            json::array());
  EXPECT_EQ(call("dap_scopes", {{"sessionId", "s1"}, {"frameId", 1}}).value, nullptr);
  EXPECT_EQ(
      call("dap_set_breakpoints", {{"sessionId", "s1"}, {"breakpoints", json::array()}}).value,
      json::parse(R"({"breakpoints":[]})"));
  // None of the commands above creates the task; it is still absent.
  EXPECT_EQ(app.states.find<DapState>()->current(), nullptr);
}

TEST_F(DapCommandsTest, BadArgumentsFailBeforeAnythingHappens) {
  CommandResult missing = call(
      "dap_launch", {{"sessionId", "s1"}, {"config", {{"language", "python"}}}, {"root", "/"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `config` for command `dap_launch`: missing field `program`");
  // 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold.
  CommandResult line =
      call("dap_set_breakpoints",
           {{"sessionId", "s1"}, {"breakpoints", {{{"path", "/a.py"}, {"line", 4294967296ULL}}}}});
  EXPECT_FALSE(line.ok);
  EXPECT_NE(line.value.get<std::string>().find("invalid args `breakpoints`"), std::string::npos);
  EXPECT_FALSE(call("dap_stack_trace", {{"sessionId", "s1"}, {"threadId", -1}}).ok);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(app.states.find<DapState>()->current(), nullptr);
}

// The task is made even though the launch fails, and the next launch must use that same one.
TEST_F(DapCommandsTest, AFailedLaunchKeepsTheTaskForTheNext) {
  qor::testing::TempTree root;
  root.write("fake-dap.json", "{}");
  CommandResult failed =
      call("dap_launch",
           {{"sessionId", "s1"}, {"config", config("Python", "/w/a.py")}, {"root", root.path()}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "unsupported language: Python");
  auto task = app.states.find<DapState>()->current();
  ASSERT_NE(task, nullptr);

  // Before any launch this gave an empty list; now a task exists and reports that it has no such
  // session.
  EXPECT_EQ(call("dap_stack_trace", {{"sessionId", "s1"}, {"threadId", 1}}).value, "no session s1");
  json good = config("python", root.path().string() + "/prog.py");
  good["pythonPath"] = QOR_FAKE_DAP_ADAPTER;
  CommandResult launched =
      call("dap_launch", {{"sessionId", "s1"}, {"config", good}, {"root", root.path()}});
  EXPECT_TRUE(launched.ok) << launched.value;
  EXPECT_EQ(launched.value, nullptr);
  // The test still holds the first pointer, so its address can't be reused: equality means the
  // same object.
  EXPECT_EQ(app.states.find<DapState>()->current(), task);
  EXPECT_TRUE(wait_event("dap:initialized"));
  EXPECT_EQ(call("dap_stack_trace", {{"sessionId", "s1"}, {"threadId", 1}}).value, json::array());
  call("dap_terminate", {{"sessionId", "s1"}});
  EXPECT_TRUE(wait_event("dap:terminated"));
  // The refused launch is logged too, so its line comes first.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "DAP launch: Python \u2014 /w/a.py",
                             "DAP launch: python \u2014 " + root.path().string() + "/prog.py",
                             "DAP terminated: s1"}));
}

TEST_F(DapCommandsTest, RacingFirstLaunchesStartOneTask) {
  DapState state;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<dap::DapSupervisor>> handles(8);
  struct Idle : dap::DapSupervisor {
    bool send(dap::DapCommand) override { return true; }
  };
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own slot of a vector sized beforehand, so the slots need no
      // lock.
      handles[i] = state.get_or_create([&] {
        ++made;
        // The pause keeps the factory busy long enough for other threads to arrive while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::make_shared<Idle>();
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  for (auto& handle : handles) EXPECT_EQ(handle, handles[0]);
}

}  // namespace
}  // namespace qor::shell
