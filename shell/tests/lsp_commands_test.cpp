#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "command_call.h"
#include "core/command.h"
#include "core/dispatcher.h"
#include "lsp/lsp_manager.h"
#include "lsp/lsp_workspace_hook.h"
#include "qor/testing/temp_tree.h"
#include "states/lsp_state.h"

namespace qor::shell {
namespace {

class LspCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states.emplace<LspState>();
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    std::filesystem::path bin = tree.mkdir("bin");
    std::ofstream(bin / "rust-analyzer")
        << "#!/bin/sh\nexec '" << QOR_FAKE_LSP_SERVER << "' \"$@\"\n";
    std::filesystem::permissions(bin / "rust-analyzer", std::filesystem::perms::owner_all);
    setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override {
    app.states.find<LspState>()->exchange(nullptr);
    setenv("PATH", saved_path.c_str(), 1);
  }
  void open_folder() {
    app.states.find<LspState>()->exchange(make_lsp_manager(app, tree.path().string()));
  }
  CommandResult call(const std::string& command, nlohmann::json args) {
    return parsed_answer(call_and_wait(app, command, std::move(args)));
  }
  std::string file(const std::string& name) const { return (tree.path() / name).string(); }

  App app;
  qor::testing::TempTree tree;
  std::string saved_path;
};

TEST_F(LspCommandsTest, AnswerNullWithNoFolderOpen) {
  for (const char* command :
       {"lsp_hover", "lsp_complete", "lsp_goto_definition", "lsp_references"}) {
    CommandResult r = call(command, {{"path", file("a.rs")}, {"line", 0}, {"character", 0}});
    EXPECT_TRUE(r.ok) << command;
    EXPECT_EQ(r.value, nullptr) << command;
  }
  EXPECT_EQ(
      call("lsp_rename", {{"path", "a.rs"}, {"line", 0}, {"character", 0}, {"newName", "b"}}).value,
      nullptr);
  EXPECT_EQ(call("lsp_format", {{"path", "a.rs"}, {"tabSize", 2}, {"insertSpaces", true}}).value,
            nullptr);
  EXPECT_EQ(call("lsp_did_open", {{"path", "a.rs"}, {"content", ""}, {"version", 1}}).value,
            nullptr);
  EXPECT_EQ(call("lsp_restart", {{"languageId", "rust"}}).value, nullptr);
}

TEST_F(LspCommandsTest, DecodeTheirArgumentsInOrderAndRange) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* failure;  // nullptr: accepted
  };
  const Case cases[] = {
      {"lsp_did_open", {{"path", "a.rs"}, {"content", ""}, {"version", -1}}, nullptr},
      {"lsp_did_open",
       {{"path", "a.rs"}, {"content", ""}, {"version", 2147483648LL}},
       "invalid args `version` for command `lsp_did_open`: "},
      {"lsp_did_change",
       {{"path", "a.rs"}, {"version", 1}},
       "invalid args `content` for command `lsp_did_change`: command lsp_did_change missing "
       "required key content"},
      {"lsp_did_close", {{"path", "a.rs"}}, nullptr},
      {"lsp_hover",
       {{"path", "a.rs"}, {"line", -1}, {"character", 0}},
       "invalid args `line` for command `lsp_hover`: "},
      {"lsp_hover",
       {{"path", "a.rs"}, {"line", 1.0}, {"character", 0}},
       "invalid args `line` for command `lsp_hover`: "},
      {"lsp_hover", {{"path", "a.rs"}, {"line", 4294967295u}, {"character", 0}}, nullptr},
      {"lsp_hover", {{"line", 0}}, "invalid args `path` for command `lsp_hover`: "},
      {"lsp_format",
       {{"path", "a.rs"}, {"tabSize", 2}, {"insertSpaces", "true"}},
       "invalid args `insertSpaces` for command `lsp_format`: "},
      {"lsp_rename",
       {{"path", "a.rs"}, {"line", 0}, {"character", 0}},
       "invalid args `newName` for command `lsp_rename`: command lsp_rename missing required key "
       "newName"},
      {"lsp_restart", nlohmann::json::object(),
       "invalid args `languageId` for command `lsp_restart`: command lsp_restart missing required "
       "key languageId"},
  };
  for (const Case& c : cases) {
    CommandResult r = call(c.command, c.args);
    if (c.failure == nullptr) {
      EXPECT_TRUE(r.ok) << c.command << " " << c.args.dump() << ": " << r.value.dump();
      continue;
    }
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    ASSERT_TRUE(r.value.is_string());
    EXPECT_EQ(r.value.get<std::string>().rfind(c.failure, 0), 0u) << r.value;
  }
}

TEST_F(LspCommandsTest, ReachTheOpenFolderServersUntilTheFolderCloses) {
  open_folder();
  EXPECT_EQ(call("lsp_did_open", {{"path", file("a.rs")}, {"content", "fn a() {}"}, {"version", 1}})
                .value,
            nullptr);
  CommandResult hover = call("lsp_hover", {{"path", file("a.rs")}, {"line", 2}, {"character", 3}});
  ASSERT_TRUE(hover.ok);
  EXPECT_EQ(hover.value["contents"]["value"], "hover 2:3");
  CommandResult format =
      call("lsp_format", {{"path", file("a.rs")}, {"tabSize", 0}, {"insertSpaces", false}});
  EXPECT_EQ(format.value["params"]["options"],
            (nlohmann::json{{"insertSpaces", false}, {"tabSize", 0}}));
  // A path with no language, or a language with no server here: null, not an error.
  EXPECT_EQ(call("lsp_hover", {{"path", file("a.md")}, {"line", 0}, {"character", 0}}).value,
            nullptr);
  EXPECT_EQ(call("lsp_hover", {{"path", file("a.py")}, {"line", 0}, {"character", 0}}).value,
            nullptr);
  EXPECT_EQ(call("lsp_restart", {{"languageId", "rust"}}).value, nullptr);

  lsp_workspace_hook().closing(app);
  EXPECT_EQ(app.states.find<LspState>()->current(), nullptr);
  EXPECT_EQ(call("lsp_hover", {{"path", file("a.rs")}, {"line", 0}, {"character", 0}}).value,
            nullptr);
}

// A runtime the test ends by hand: shutting it down drops the manager's task (and with it what
// was queued) while LspState still holds the handle.
struct EndableRuntime : boost::asio::io_context {
  using boost::asio::io_context::shutdown;
};

// Runs a command's handler on this thread, so that its message is queued once it returns; the
// answer is what `answer` holds by then (null and count 0 while it is outstanding).
struct HeldAnswer {
  int count = 0;
  bool ok = false;
  nlohmann::json value;
};

void run_here(App& app, const std::string& command, nlohmann::json args, HeldAnswer& answer) {
  Reply reply(command, [&answer](bool ok, std::string text) {
    ++answer.count;
    answer.ok = ok;
    answer.value = nlohmann::json::parse(text);
  });
  CommandHandler handler = command_handler(command_index(command));
  ASSERT_NE(handler, nullptr) << command;
  Invocation call(app, command, CallPayload(std::move(args)), "main", std::move(reply));
  run_handler(handler, call);
}

TEST_F(LspCommandsTest, FailARequestTheManagerDroppedOrCanNoLongerTake) {
  EndableRuntime runtime;
  app.states.find<LspState>()->exchange(
      std::make_shared<LspManager>(lsp::lsp_manager_spawn(runtime, tree.path().string(), nullptr)));
  const nlohmann::json at = {{"path", file("a.rs")}, {"line", 0}, {"character", 0}};

  HeldAnswer queued;
  run_here(app, "lsp_hover", at, queued);
  EXPECT_EQ(queued.count, 0);
  runtime.shutdown();
  EXPECT_EQ(queued.count, 1);
  EXPECT_FALSE(queued.ok);
  EXPECT_EQ(queued.value, "supervisor closed");

  // The handle is still held, but its task has ended.
  for (const char* command : {"lsp_hover", "lsp_references"}) {
    HeldAnswer refused;
    run_here(app, command, at, refused);
    EXPECT_EQ(refused.count, 1) << command;
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.value, "channel closed") << command;
  }
  HeldAnswer rename;
  run_here(app, "lsp_rename",
           {{"path", file("a.rs")}, {"line", 0}, {"character", 0}, {"newName", "b"}}, rename);
  EXPECT_EQ(rename.value, "channel closed");
  // Document messages are dropped quietly.
  HeldAnswer opened;
  run_here(app, "lsp_did_open", {{"path", file("a.rs")}, {"content", ""}, {"version", 1}}, opened);
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.value, nullptr);
  app.states.find<LspState>()->exchange(nullptr);
}

}  // namespace
}  // namespace qor::shell
