/*
 * Drives the pty_* commands against a real shell and checks answers, events and log lines.
 * Commands go through invoke_dispatch and answer directly, while terminal output arrives later as
 * pty:data events. The fixture's emitter collects that output under a lock and wakes
 * wait_for_output, so tests wait for text instead of sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "settings/settings_state.h"
#include "states/pty_state.h"

namespace qor::shell {
namespace {

using nlohmann::json;

struct Answer {
  bool ok = false;
  json value;
};

// The page's side of the terminal commands: answers, pty:* events and "pty" log lines.
class TerminalCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states.emplace<PtyState>();
    app.states.emplace<SettingsState>();
    previous_emitter = set_event_emitter([this](std::string_view name, const std::string& text) {
      std::lock_guard guard(lock);
      // Chunks are joined because the text a test looks for may be split over several events.
      if (name == "pty:data") output += json::parse(text)["data"].get<std::string>();
      changed.notify_all();
      return std::optional<std::string>();
    });
    previous_log = set_log_sink(
        [this](long long, std::string_view category, LogLevel, std::string_view message) {
          std::lock_guard guard(lock);
          if (category == "pty") logs.emplace_back(message);
        });
  }
  void TearDown() override {
    // Both callbacks capture this, so they are put back before the fixture's members go away.
    set_event_emitter(previous_emitter);
    set_log_sink(previous_log);
  }

  Answer call(const std::string& command, json args = json::object()) {
    Answer answer;
    Reply reply(command, [&answer](bool ok, std::string text) {
      answer.ok = ok;
      answer.value = json::parse(text);
    });
    EXPECT_TRUE(invoke_dispatch(app, command, std::move(args), "main", reply));
    return answer;
  }
  // The predicate is checked before sleeping, so output that came earlier is found too. After 30
  // seconds without a match the result is false.
  bool wait_for_output(const std::string& needle) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30),
                            [&] { return output.find(needle) != std::string::npos; });
  }
  std::vector<std::string> pty_logs() {
    std::lock_guard guard(lock);
    return logs;
  }

  App app;
  std::mutex lock;
  std::condition_variable changed;
  std::string output;
  std::vector<std::string> logs;
  EventEmitter previous_emitter;
  LogSink previous_log;
};

TEST_F(TerminalCommandsTest, ASessionFromSpawnToKill) {
  Answer spawned =
      call("pty_spawn", {{"cwd", nullptr}, {"shell", "/bin/sh"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(spawned.ok) << spawned.value;
  const std::string id = spawned.value.get<std::string>();

  EXPECT_TRUE(call("pty_resize", {{"id", id}, {"cols", 100}, {"rows", 30}}).ok);
  // The carriage return acts as the Enter key. The terminal may echo the typed line, which holds
  // "size=/" but not "size=30 100", so a match proves that the command ran. stty prints rows
  // before columns, hence 30 before 100, and the match also shows that the resize took effect.
  Answer written = call("pty_write", {{"id", id}, {"data", "stty size | sed 's/^/size=/'\r"}});
  EXPECT_TRUE(written.ok);
  EXPECT_TRUE(written.value.is_null());
  ASSERT_TRUE(wait_for_output("size=30 100"));

  Answer snapshot = call("pty_snapshot", {{"id", id}});
  ASSERT_TRUE(snapshot.ok);
  EXPECT_NE(snapshot.value["data"].get<std::string>().find("size=30 100"), std::string::npos);
  EXPECT_GT(snapshot.value["end"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(snapshot.value["alive"].get<bool>());

  Answer killed = call("pty_kill", {{"id", id}});
  EXPECT_TRUE(killed.ok);
  EXPECT_TRUE(killed.value.is_null());
  for (const char* command : {"pty_snapshot", "pty_write", "pty_resize"}) {
    // One argument object serves all three commands; each gets the keys it needs along with some
    // it does not.
    Answer gone = call(command, {{"id", id}, {"data", "x"}, {"cols", 1}, {"rows", 1}});
    EXPECT_FALSE(gone.ok) << command;
    EXPECT_EQ(gone.value, "PTY session not found") << command;
  }
  // The whole log is compared, so resizing, writing, snapshots and the failed calls after the kill
  // must add no "pty" line.
  EXPECT_EQ(pty_logs(), (std::vector<std::string>{"PTY spawned: " + id, "PTY killed: " + id}));
}

TEST_F(TerminalCommandsTest, ArgumentErrorsAndUnknownIds) {
  Answer no_rows = call("pty_spawn", {{"cols", 80}});
  EXPECT_FALSE(no_rows.ok);
  EXPECT_EQ(
      no_rows.value,
      "invalid args `rows` for command `pty_spawn`: command pty_spawn missing required key rows");
  EXPECT_TRUE(pty_logs().empty());  // nothing was started

  // Killing an unknown id succeeds and is logged, unlike the other commands, which fail once a
  // session is gone.
  Answer killed = call("pty_kill", {{"id", "unknown"}});
  EXPECT_TRUE(killed.ok);
  EXPECT_TRUE(killed.value.is_null());
  EXPECT_EQ(pty_logs(), std::vector<std::string>{"PTY killed: unknown"});
}

TEST_F(TerminalCommandsTest, DefaultShellTakesTheShellSettingAsOverride) {
  SettingsState& settings = *app.states.find<SettingsState>();
  // The setting comes back with its spaces untouched; whitespace is looked at just to decide
  // whether it is set, so "   " below falls through to the lookup.
  settings.change([](Settings& record) { record.shell = "  fish "; });
  Answer chosen = call("pty_default_shell");
  ASSERT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.value, (json{{"path", "  fish "}, {"source", "override"}}));

  settings.change([](Settings& record) { record.shell = "   "; });
  Answer looked_up = call("pty_default_shell");
  ASSERT_TRUE(looked_up.ok);
  // The path and source found by lookup depend on the machine, so the test checks just that there
  // is a path and that it is no override.
  EXPECT_NE(looked_up.value["source"], "override");
  EXPECT_FALSE(looked_up.value["path"].get<std::string>().empty());
}

}  // namespace
}  // namespace qor::shell
