/*
 * Sends messages to the bridge as the page would and checks the answer to each. A call must carry
 * the launch key and come from the program's own document before its name is looked at; after
 * that, a plain name goes to a command handler and a plugin name must also be granted. The fixture
 * joins an App to a fake window, a plugin callback that only records, and close hooks that do
 * nothing, so no real window is needed. The tests of the grant table and of key making run without
 * it.
 */
#include "core/bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/capabilities.h"
#include "core/command.h"
#include "core/window_host.h"
#include "states/boot_time.h"

namespace qor::shell {
namespace {

using nlohmann::json;

// Records what the shell asks of its window. destroyed is a promise so that a test can wait for a
// destruction that happens on another thread; setting it twice would throw, so each fake window
// can be destroyed only once.
class FakeWindow : public WindowHost {
 public:
  void set_title(std::string title) override { titles.push_back(std::move(title)); }
  void request_attention() override { ++attention; }
  void close_pane(std::string_view label) override { panes.emplace_back(label); }
  void destroy_main() override { destroyed.set_value(); }
  void exit(int code) override { exits.push_back(code); }

  std::vector<std::string> titles;
  std::vector<std::string> panes;
  int attention = 0;
  std::vector<int> exits;
  std::promise<void> destroyed;
};

struct Answer {
  bool ok;
  json value;
};

class BridgeTest : public ::testing::Test {
 protected:
  // The key is fixed, which lets the tests write out near misses by hand. The plugin callback
  // notes the plugin and command, then answers at once.
  BridgeTest()
      : bridge_(app_, "0123456789abcdefghij",
                [this](auto plugin, auto command, const json&, Reply reply) {
                  plugin_calls_.push_back(std::string(plugin) + "|" + std::string(command));
                  reply.resolve("plugin ran");
                }) {
    app_.states.emplace<BootTime>();
    app_.window = &window_;
    // With these empty hooks, closing starts no watchdog and scheduled work is dropped, so nothing
    // runs on after the test.
    app_.close.hooks.spawn_exit_watchdog = [] {};
    app_.close.hooks.emit_close_requested = [] {};
    app_.close.hooks.schedule = [](auto, auto) {};
    previous_sink_ = set_log_sink([](long long, std::string_view, LogLevel, std::string_view) {});
  }
  ~BridgeTest() override { set_log_sink(previous_sink_); }

  // Sends one message as the page's bridge script would and waits for its one answer.
  Answer call(const json& message, std::string_view label = "main", bool local = true) {
    // The promise and the counter are shared with the callback, so a late second answer still
    // finds them alive after this function has returned. The counter lets only the first answer
    // through, because setting a promise twice throws.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto count = std::make_shared<std::atomic<int>>(0);
    bridge_.handle(message.dump(), label, local, [promise, count](bool ok, std::string text) {
      // Refusals arrive as JSON text too, so both outcomes are parsed the same way.
      if (count->fetch_add(1) == 0) promise->set_value({ok, json::parse(text)});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  json with_key(std::string cmd, json args = json::object()) {
    return {{"key", bridge_.key()}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
  }

  // Members are built in this order and destroyed in reverse. The bridge is constructed with app_
  // and its callback writes to plugin_calls_, so both must stay above it.
  App app_;
  FakeWindow window_;
  std::vector<std::string> plugin_calls_;
  Bridge bridge_;
  LogSink previous_sink_;
};

TEST_F(BridgeTest, RefusesCallsWithoutTheLaunchKey) {
  // In turn: no key, a key with its last character changed, a key one character short, a key that
  // is a number, and an array in place of an object. Each gets the same text, which doesn't tell
  // the caller what was wrong.
  const json messages[] = {
      {{"cmd", "startup_complete"}, {"args", json::object()}},
      {{"key", "0123456789abcdefghiX"}, {"cmd", "startup_complete"}},
      {{"key", "0123456789abcdefghi"}, {"cmd", "startup_complete"}},
      {{"key", 5}, {"cmd", "startup_complete"}},
      json::array({"startup_complete"}),
  };
  for (const json& message : messages) {
    Answer answer = call(message);
    EXPECT_FALSE(answer.ok) << message;
    EXPECT_EQ(answer.value, kRefusedCallText) << message;
  }
  // call() dumps its argument, so this reaches the bridge as a quoted JSON string, a valid value
  // that isn't an object.
  EXPECT_FALSE(call("not json at all").ok);
}

// A document that is not the program's own page (about:blank after the page moved away, say)
// gets nothing done, however it came by the key.
TEST_F(BridgeTest, RefusesEveryCallFromAnotherDocumentOfTheMainView) {
  // The key is right in all three. The unknown command also gets the refusal and not a "not found"
  // answer, so the document is checked before the name is looked up.
  for (const json& message : {with_key("window_set_title", {{"title", "x"}}),
                              with_key("build_info"), with_key("no_such_command")}) {
    Answer answer = call(message, "main", false);
    EXPECT_FALSE(answer.ok) << message;
    EXPECT_EQ(answer.value, kRefusedCallText) << message;
  }
  EXPECT_TRUE(window_.titles.empty());
}

TEST_F(BridgeTest, UnknownNamesAreNotFoundWithTheNameAsSent) {
  // Names must match exactly: a capital letter, a trailing space or a missing letter is enough to
  // miss. The empty name leaves two spaces in the sentence.
  for (const char* name : {"Startup_complete", "startup_complete ", "", "vcs_dif"}) {
    Answer answer = call(with_key(name));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string("Command ") + name + " not found");
  }
}

TEST_F(BridgeTest, RunsTheShellsOwnCommands) {
  Answer ready = call(with_key("startup_complete"));
  ASSERT_TRUE(ready.ok);
  EXPECT_TRUE(ready.value.is_number_unsigned());

  // An empty title is a valid value and reaches the window; only a missing one is refused.
  EXPECT_TRUE(call(with_key("window_set_title", {{"title", ""}})).ok);
  EXPECT_EQ(window_.titles, std::vector<std::string>{""});
  Answer no_title = call(with_key("window_set_title"));
  EXPECT_EQ(no_title.value,
            "invalid args `title` for command `window_set_title`: command window_set_title missing "
            "required key title");

  Answer info = call(with_key("build_info"));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.value["version"], "1.48.0");
  EXPECT_EQ(info.value["target"], "x86_64-unknown-linux-gnu");
  EXPECT_EQ(info.value["gitSha"].get<std::string>().size(), 12u);
}

TEST_F(BridgeTest, AsyncCommandsAnswerFromTheirTask) {
  // The future is taken before the call because the window may be destroyed at any moment after
  // it. The answer and the destruction are waited for separately, so the test doesn't depend on
  // which comes first.
  auto destroyed = window_.destroyed.get_future();
  Answer closed = call(with_key("window_force_close"));
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.value, nullptr);
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(window_.panes, std::vector<std::string>{"copilot"});
  EXPECT_EQ(app_.close.phase(), CloseProtocol::Phase::closing);
}

TEST_F(BridgeTest, ACommandWithoutAHandlerYetAnswersOneSentence) {
  // Whichever command of the table has no handler linked in yet.
  std::string_view missing;
  // The command table and the handler lookup share one index. The loop stops at the first command
  // without a handler, and the test is skipped when there is none.
  for (std::size_t i = 0; i < kCommandCount && missing.empty(); ++i) {
    if (command_handler(i) == nullptr) missing = kCommands[i].name;
  }
  if (missing.empty()) GTEST_SKIP() << "every command has its handler";
  std::string name(missing);
  Answer answer = call(with_key(name));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "The command `" + name + "` is not available yet.");
}

TEST_F(BridgeTest, PluginCommandsRunOnlyWhereGranted) {
  struct Case {
    const char* cmd;
    const char* label;
    bool local;
    std::optional<std::string> refusal;
  };
  // No refusal text means the call must reach the plugin. A known plugin with an ungranted
  // command, or a granted command from another view, gets the ACL sentence; an unknown plugin is
  // named as such. A call from a foreign document gets the general refusal even for a granted
  // command.
  const Case cases[] = {
      {"plugin:dialog|open", "main", true, std::nullopt},
      {"plugin:window|start_resize_dragging", "main", true, std::nullopt},
      {"plugin:path|resolve_directory", "main", true, std::nullopt},
      {"plugin:window|set_title", "main", true,
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:dialog|open", "copilot", true, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open", "main", false, std::string(kRefusedCallText)},
      {"plugin:shell|open", "main", true, "plugin shell not found"},
      {"plugin:window", "main", true, "Command plugin:window not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Cleared for each case, so the count below covers this call alone.
    plugin_calls_.clear();
    Answer answer = call(with_key(c.cmd), c.label, c.local);
    if (c.refusal) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, *c.refusal);
      // The refusal must come before the plugin runs, not only replace its answer.
      EXPECT_TRUE(plugin_calls_.empty());
    } else {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(plugin_calls_.size(), 1u);
    }
  }
}

TEST(Capabilities, GrantTheWholeTableAndNothingElse) {
  // The count is pinned, so adding or removing a grant means changing this number as well.
  EXPECT_EQ(std::size(kGrantedPluginCommands), 108u);
  for (std::string_view name : kGrantedPluginCommands) {
    EXPECT_EQ(plugin_call_refusal(name, "main", true), std::nullopt) << name;
  }
  EXPECT_TRUE(std::is_sorted(std::begin(kGrantedPluginCommands), std::end(kGrantedPluginCommands)));
}

TEST(BridgeKey, IsTwentyZ85CharactersAndNewEachTime) {
  std::string a = make_bridge_key();
  std::string b = make_bridge_key();
  // Z85 writes 4 bytes as 5 characters, so 20 characters carry 16 bytes.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  // Without quotes, backslashes or spaces, the key can stand inside a quoted string without
  // escaping.
  EXPECT_EQ(a.find_first_of("'\"\\ "), std::string::npos);
}

}  // namespace
}  // namespace qor::shell
