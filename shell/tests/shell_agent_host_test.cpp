/*
 * Exercises the host that agent sessions use to reach the shell: file-name and content search,
 * editor state, diagnostics, command output, the shell setting and terminals. The fixture puts
 * real states into an App, builds the host over it and captures page events and log lines through
 * global hooks. Some tests call the host directly, others go through the host tools, which add the
 * session's permissions, and editor context enters through the command dispatcher. Terminal tests
 * run a real /bin/sh and poll its output. The captured lists are guarded by one mutex.
 */
#include "agent/shell_agent_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_log.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "qor/agent/host_tools.h"
#include "qor/agent/permission.h"
#include "qor/search/file_index.h"
#include "qor/testing/temp_tree.h"
#include "settings/settings_state.h"
#include "states/agent_context_state.h"
#include "states/pty_state.h"
#include "states/search_state.h"
#include "states/workspace_state.h"
#include "workspace/workspace_open.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// An upper bound for waiting, not a delay: the waits end as soon as the result is there, so only a
// failing test takes this long.
constexpr auto kPatience = std::chrono::seconds(30);

struct Sent {
  std::string name;
  json payload;
};

// The shell's host over real managed states: a workspace folder with a built file-name index,
// the page's event channel and the "pty" log lines captured.
class ShellAgentHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states.emplace<WorkspaceState>();
    app.states.emplace<SearchState>();
    app.states.emplace<AgentContextState>();
    app.states.emplace<PtyState>();
    app.states.emplace<SettingsState>();
    // Resolves symbolic links in the temporary path, so that paths built from root can be compared
    // with what a shell prints for its working folder.
    root = fs::canonical(tree.path());
    host = make_shell_agent_host(app);
    // The lock is needed because events can be sent from threads other than the test's. The
    // returned value is the outcome of the send: a text set by a test makes it fail, no value
    // means success.
    previous_emitter = set_event_emitter([this](std::string_view name, const std::string& text) {
      std::lock_guard guard(lock);
      events.push_back({std::string(name), json::parse(text)});
      changed.notify_all();
      return emitter_failure;
    });
    previous_log = set_log_sink(
        [this](long long, std::string_view category, LogLevel, std::string_view message) {
          std::lock_guard guard(lock);
          logs.push_back(std::string(category) + ": " + std::string(message));
        });
  }
  void TearDown() override {
    // Both hooks capture this fixture and must go before it does. Members are destroyed in reverse
    // order, so the mutex and the lists are gone before the host is.
    set_event_emitter(previous_emitter);
    set_log_sink(previous_log);
  }

  // Opens `folder` as the workspace and indexes it.
  void open_folder(const fs::path& folder) {
    app.states.find<WorkspaceState>()->set_root(folder.string());
    // This is a local object, yet the host's searches must find what is built into it, so it has
    // to share its data with the index kept in SearchState.
    search::FileNameIndex index = app.states.find<SearchState>()->index();
    index.build(folder.string(), index.begin_build(folder.string()));
  }

  // Marks the test as failed but returns null instead of reading a value that is not there, so the
  // caller can carry on.
  json ok(const agent::HostValue& value) {
    EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().message);
    return value.ok() ? value.value() : json();
  }

  // Accepts both reply shapes: file searches list plain strings, content searches list objects
  // with a path. A file with several hits appears once for each hit.
  std::vector<std::string> paths_of(const json& reply, const char* member) {
    std::vector<std::string> out;
    for (const json& entry : reply[member]) {
      out.push_back(entry.is_string() ? entry.get<std::string>()
                                      : entry["path"].get<std::string>());
    }
    return out;
  }

  void set_context(json context) {
    bool accepted = false;
    std::string answer;
    // The callback writes to locals that are checked right after the dispatch, so this command has
    // to answer before invoke_dispatch returns.
    Reply reply("agent_set_context", [&](bool ok, std::string text) {
      accepted = ok;
      answer = std::move(text);
    });
    json args = json::object();
    args["context"] = std::move(context);
    ASSERT_TRUE(invoke_dispatch(app, "agent_set_context", std::move(args), "main", reply));
    EXPECT_TRUE(accepted) << answer;
    EXPECT_EQ(answer, "null");
  }

  std::vector<Sent> sent(std::string_view name) {
    std::lock_guard guard(lock);
    std::vector<Sent> out;
    for (const Sent& event : events) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }

  // What the terminal has printed once `needle` is among it (a failure after kPatience).
  agent::TerminalRead read_terminal_until(const std::string& id, const std::string& needle) {
    // Polls every 20 ms, and an id that cannot be read yet counts as not printed. A terminal also
    // echoes what is typed, so the needle must not occur in the command itself: "started-42" is
    // only found once the shell has worked out $((6*7)).
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<agent::TerminalRead> read = host->terminal_read(id);
      if (read && read->output.find(needle) != std::string::npos) return *read;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the terminal never printed " << needle;
    return agent::TerminalRead{};
  }

  testing::TempTree tree;
  fs::path root;
  App app;
  std::shared_ptr<agent::AgentHost> host;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Sent> events;
  std::vector<std::string> logs;
  std::optional<std::string> emitter_failure;
  EventEmitter previous_emitter;
  LogSink previous_log;
};

TEST_F(ShellAgentHostTest, FileNameSearchKeepsToTheCallingSessionsRoot) {
  tree.write("app/main.cpp", "");
  tree.write("app/main.h", "");
  tree.write("lib/main_util.cpp", "");
  tree.write("README.md", "");
  open_folder(root);

  EXPECT_THAT(paths_of(ok(host->search_files(root, "main", 50)), "paths"),
              UnorderedElementsAre("app/main.cpp", "app/main.h", "lib/main_util.cpp"));
  EXPECT_EQ(ok(host->search_files(root, "main", 2))["paths"].size(), 2u);
  EXPECT_EQ(ok(host->search_files(root, "zzz", 50)), json({{"paths", json::array()}}));

  // A session started in a subfolder sees that folder's files, relative to it.
  EXPECT_THAT(paths_of(ok(host->search_files(root / "app", "main", 50)), "paths"),
              UnorderedElementsAre("main.cpp", "main.h"));
  // Three files in the workspace match and two of them are in app. If the limit were applied
  // before narrowing to the folder, the single result could be the one from lib and nothing would
  // be left.
  EXPECT_EQ(ok(host->search_files(root / "app", "main", 1))["paths"].size(), 1u);

  // After the user opened another folder, a session of the first one gets none of its files.
  testing::TempTree other;
  other.write("main.go", "");
  // The index now describes the other folder. Its main.go matches the query, so an empty answer
  // shows that the session's root is compared with the indexed one.
  open_folder(fs::canonical(other.path()));
  EXPECT_EQ(ok(host->search_files(root, "main", 50)), json({{"paths", json::array()}}));
}

TEST_F(ShellAgentHostTest, ContentSearchReadsItsParametersAndMarksAFullAnswerTruncated) {
  // Three files of 40 hits each (below the per-file cap): 120 hits in all.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "needle " + std::to_string(i) + "\n";
    tree.write(name, text);
  }
  // Adds two hits when case is ignored, which makes 122 in all, and a single one for "Needle" with
  // case respected.
  tree.write("src/Mixed.ts", "const Needle = 1;\nneedle();\n");

  struct Case {
    json params;
    std::size_t matches;
    bool truncated;
  };
  // A limit that is negative, fractional or a string falls back to 100, and 10000 is lowered to
  // 500. Truncated means that the answer is as long as the limit, not that more hits are known:
  // with limit 122 all 122 hits are returned and the flag is still set. A caseSensitive value that
  // is not a boolean counts as off, so both lines of Mixed.ts match. The pattern with $ finds the
  // 40 lines of a.txt only as a regular expression.
  const Case cases[] = {
      {{{"query", "needle"}}, 100, true},  // the default limit
      {{{"query", "needle"}, {"limit", -5}}, 100, true},
      {{{"query", "needle"}, {"limit", 2.5}}, 100, true},
      {{{"query", "needle"}, {"limit", "7"}}, 100, true},
      {{{"query", "needle"}, {"limit", 10000}}, 122, false},  // capped at 500, all found
      {{{"query", "needle"}, {"limit", 122}}, 122, true},     // exactly the limit
      {{{"query", "needle"}, {"limit", 3}}, 3, true},
      {{{"query", "Needle"}, {"caseSensitive", true}}, 1, false},
      {{{"query", "Needle"}, {"caseSensitive", "yes"}, {"glob", "**/*.ts"}}, 2, false},
      {{{"query", "needle [0-9]+$"}, {"isRegex", true}, {"glob", "a.txt"}}, 40, false},
      {{{"query", "needle [0-9]+$"}, {"glob", "a.txt"}}, 0, false},  // taken literally
  };
  for (const Case& c : cases) {
    json reply = ok(host->search_content(root, c.params));
    EXPECT_EQ(reply["matches"].size(), c.matches) << c.params;
    EXPECT_EQ(reply["truncated"], c.truncated) << c.params;
  }

  // Lines and columns count from 1: "const " takes six characters, so the match starts at column
  // 7.
  json one = ok(host->search_content(root, {{"query", "Needle"}, {"caseSensitive", true}}));
  EXPECT_EQ(
      one["matches"][0],
      json({{"path", "src/Mixed.ts"}, {"line", 1}, {"column", 7}, {"text", "const Needle = 1;"}}));
}

TEST_F(ShellAgentHostTest, ContentSearchFailures) {
  // A missing, empty or non-text query and parameters that are no object all get the same answer.
  // In JSON-RPC -32602 stands for invalid parameters, while the broken pattern below gives -32603,
  // an internal error.
  for (const json& params : {json::object(), json({{"query", ""}}), json({{"query", 5}}),
                             json::array({"needle"}), json(nullptr)}) {
    agent::HostValue value = host->search_content(root, params);
    ASSERT_FALSE(value.ok()) << params;
    EXPECT_EQ(value.error().code, -32602) << params;
    EXPECT_EQ(value.error().message, "search/content requires a query") << params;
  }
  tree.write("a.txt", "x\n");
  agent::HostValue bad = host->search_content(root, {{"query", "(unclosed"}, {"isRegex", true}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, -32603);
  EXPECT_FALSE(bad.error().message.empty());
}

TEST_F(ShellAgentHostTest, SearchesThroughTheHostToolsLeaveSecretFilesOut) {
  tree.write("config/app.json", "token = 1\n");
  tree.write("config/secrets.json", "token = 2\n");
  tree.write("keys/server.pem", "token = 3\n");
  tree.write(".env.local", "token = 4\n");
  open_folder(root);
  auto permissions = agent::permission_state_new("s1", nullptr, {});
  auto tools = agent::host_tools_new(root, permissions, host, "s1");

  // The letter s occurs in the paths of app.json, secrets.json and server.pem, so the last two are
  // missing because of the filter and not the query. In the content search all four files hold the
  // word token, yet one is reported.
  agent::HostToolOutcome files = tools->dispatch_now("search/files", {{"query", "s"}});
  ASSERT_TRUE(files.ok());
  EXPECT_THAT(paths_of(files.value(), "paths"), ElementsAre("config/app.json"));

  agent::HostToolOutcome content = tools->dispatch_now("search/content", {{"query", "token"}});
  ASSERT_TRUE(content.ok());
  EXPECT_THAT(paths_of(content.value(), "matches"), ElementsAre("config/app.json"));

  // What the user unlocked for the session is found again.
  permissions->unlock_path("config/secrets.json");
  content = tools->dispatch_now("search/content", {{"query", "token"}});
  EXPECT_THAT(paths_of(content.value(), "matches"),
              UnorderedElementsAre("config/app.json", "config/secrets.json"));
}

TEST_F(ShellAgentHostTest, EditorStateAndDiagnosticsComeFromTheLastPushedContext) {
  // Before any push.
  json empty = {{"activeFile", nullptr},
                {"selection", nullptr},
                {"openFiles", json::array()},
                {"dirtyFiles", json::array()}};
  EXPECT_EQ(ok(host->editor_state(root)), empty);
  EXPECT_EQ(ok(host->diagnostics(root, std::nullopt)), json({{"diagnostics", json::array()}}));

  json a_error = {{"path", "src/a.ts"}, {"line", 3}, {"severity", "error"}};
  json a_hint = {{"path", "src/a.ts"}, {"line", 9}, {"severity", "hint"}};
  json b_warning = {{"path", "src/b.ts"}, {"line", 1}, {"severity", "warning"}};
  set_context({{"activeFile", "src/a.ts"},
               {"selection", nullptr},
               {"openFiles", {"src/a.ts", "src/b.ts"}},
               {"dirtyFiles", {"src/b.ts"}},
               {"extra", true},
               {"diagnostics", {a_error, "not an entry", b_warning, a_hint}}});
  EXPECT_EQ(ok(host->editor_state(root)), json({{"activeFile", "src/a.ts"},
                                                {"selection", nullptr},
                                                {"openFiles", {"src/a.ts", "src/b.ts"}},
                                                {"dirtyFiles", {"src/b.ts"}}}));

  struct Case {
    std::optional<std::string> path;
    json diagnostics;
  };
  // With no path the pushed list comes back untouched, even the entry that is a plain string. With
  // a path only objects whose path is equal remain, so that string drops out.
  const Case cases[] = {
      {std::nullopt, {a_error, "not an entry", b_warning, a_hint}},  // everything, as pushed
      {"src/a.ts", {a_error, a_hint}},
      {"src/b.ts", {b_warning}},
      {"src\\a.ts", json::array()},  // paths are matched byte for byte
      {"SRC/a.ts", json::array()},
      {"/src/a.ts", json::array()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok(host->diagnostics(root, c.path)), json({{"diagnostics", c.diagnostics}}))
        << c.path.value_or("(none)");
  }

  // A push replaces the whole value: members left out read as their defaults.
  set_context({{"diagnostics", "odd"}});
  EXPECT_EQ(ok(host->editor_state(root)), empty);
  // A diagnostics value that is no list is still handed back as pushed when no path is given;
  // asking for a path finds no entries in it and gives an empty list.
  EXPECT_EQ(ok(host->diagnostics(root, std::nullopt)), json({{"diagnostics", "odd"}}));
  EXPECT_EQ(ok(host->diagnostics(root, "src/a.ts")), json({{"diagnostics", json::array()}}));
  set_context(json::array({1, 2}));
  EXPECT_EQ(ok(host->editor_state(root)), empty);
  EXPECT_EQ(ok(host->diagnostics(root, std::nullopt)), json({{"diagnostics", json::array()}}));
  // null is a value the page may push; it replaces what was there.
  set_context({{"activeFile", "src/a.ts"}});
  set_context(nullptr);
  EXPECT_EQ(ok(host->editor_state(root)), empty);
  EXPECT_EQ(ok(host->diagnostics(root, std::nullopt)), json({{"diagnostics", json::array()}}));
}

TEST_F(ShellAgentHostTest, SetContextWantsItsArgument) {
  std::string answer;
  bool accepted = true;
  Reply reply("agent_set_context", [&](bool ok, std::string text) {
    accepted = ok;
    // A failure also arrives as JSON text, here a quoted string, so it is parsed before the
    // comparison.
    answer = json::parse(text).get<std::string>();
  });
  invoke_dispatch(app, "agent_set_context", json::object(), "main", reply);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(answer,
            "invalid args `context` for command `agent_set_context`: command agent_set_context "
            "missing required key context");
}

TEST_F(ShellAgentHostTest, CommandOutputGoesToThePageAndAFailedSendIsNotLogged) {
  // The text holds two lines but must arrive as one event: output is passed on as it came, not
  // split.
  host->command_output("s1", "stderr", "warning: unused\nsecond\n");
  std::vector<Sent> lines = sent("agent:command-output");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].payload,
      json({{"sessionId", "s1"}, {"stream", "stderr"}, {"text", "warning: unused\nsecond\n"}}));

  emitter_failure = "the window is not open";
  host->command_output("s1", "stdout", "more\n");
  // The log sink fills this list under the same lock.
  std::lock_guard guard(lock);
  EXPECT_TRUE(logs.empty()) << logs.front();
}

TEST_F(ShellAgentHostTest, ShellSettingIsTrimmedAndBlankMeansNone) {
  SettingsState& settings = *app.states.find<SettingsState>();
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"  /bin/bash \n", "/bin/bash"},
      {"/usr/bin/fish", "/usr/bin/fish"},
  };
  for (const Case& c : cases) {
    // The host was built before these changes, so it has to read the setting at each call.
    settings.change([&](Settings& record) { record.shell = c.stored; });
    EXPECT_EQ(host->shell_setting(), c.read) << c.stored.value_or("(unset)");
  }
}

TEST_F(ShellAgentHostTest, ATerminalIsOpenedForThePageReadWrittenAndClosed) {
  tree.mkdir("work");
  // The command is not run directly but typed into the given shell, so the terminal stays open
  // after the echo and takes more input. The page is told of the new terminal by an event carrying
  // its id, title and command.
  base::Outcome<std::string, agent::RpcError> opened =
      host->open_terminal("s1", "echo started-$((6*7))", root / "work", "dev server", "/bin/sh");
  ASSERT_TRUE(opened.ok());
  const std::string id = opened.value();

  std::vector<Sent> open_events = sent("agent:terminal-open");
  ASSERT_EQ(open_events.size(), 1u);
  EXPECT_EQ(open_events[0].payload, json({{"sessionId", "s1"},
                                          {"id", id},
                                          {"title", "dev server"},
                                          {"command", "echo started-$((6*7))"}}));
  {
    // The block ends the lock before the next host call. The mutex is not recursive, so a log line
    // or event raised on this thread while it is held would block the test.
    std::lock_guard guard(lock);
    EXPECT_THAT(logs, ::testing::Contains("pty: agent terminal " + id + ": echo started-$((6*7))"));
  }

  auto read_until = [&](const std::string& needle) { return read_terminal_until(id, needle); };
  // The command was typed into the shell, which started in the folder asked for.
  EXPECT_TRUE(read_until("started-42").running);
  // The carriage return is what the Enter key sends. The sed prefix tells the printed folder from
  // the echoed command, where "at=" is followed by "/'" and not by the path.
  ASSERT_TRUE(host->terminal_write(id, "pwd | sed 's/^/at=/'\r"));
  read_until("at=" + (root / "work").string());

  host->terminal_close(id);
  EXPECT_FALSE(host->terminal_read(id).has_value());
  EXPECT_FALSE(host->terminal_write(id, "x"));
  // An unknown id is nothing to read or write, and closing it does nothing.
  EXPECT_FALSE(host->terminal_read("unknown").has_value());
  EXPECT_FALSE(host->terminal_write("unknown", "x"));
  host->terminal_close("unknown");
}

// Linux folder names are bytes: one that is not UTF-8 must not be made into text on the way, or
// the command would run in another folder (the home folder, when the changed name is missing).
TEST_F(ShellAgentHostTest, ATerminalStartsInAFolderWhoseNameIsNotText) {
  const fs::path folder = tree.mkdir("caf\xE9");
  // The byte E9 ends the name without the bytes UTF-8 would need after it. Printing the name in
  // hexadecimal keeps the check itself free of text conversion: 63 61 66 is "caf", then e9, then
  // 0a for the line end. The od and tr steps strip addresses, blanks and line breaks, so the
  // digits stand together.
  base::Outcome<std::string, agent::RpcError> opened = host->open_terminal(
      "s1", "basename \"$PWD\" | od -An -tx1 | tr -d ' \\n'; echo", folder, "t", "/bin/sh");
  ASSERT_TRUE(opened.ok());
  // The name's bytes in hexadecimal, then the line end basename wrote.
  read_terminal_until(opened.value(), "636166e90a");
  host->terminal_close(opened.value());
}

TEST_F(ShellAgentHostTest, ToolCallsAreAnsweredFromTheBlockingPool) {
  auto tools =
      agent::host_tools_new(root, agent::permission_state_new("s1", nullptr, {}), host, "s1");
  std::promise<agent::HostToolOutcome> answered;
  tools->dispatch("editor/state", json::object(),
                  [&](agent::HostToolOutcome outcome) { answered.set_value(std::move(outcome)); });
  std::future<agent::HostToolOutcome> future = answered.get_future();
  // The answer comes through a callback, so the wait has a limit: a lost answer fails here, where
  // get() alone would hang.
  ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
  agent::HostToolOutcome outcome = future.get();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value()["activeFile"], nullptr);
}

}  // namespace
}  // namespace qor::shell
