/*
 * Runs the claude_* commands through the dispatcher and checks their answers against a fake bridge
 * script and a fake home folder. The catalog test keeps one App for both calls, because the seams
 * that replace the node program, the script and the cache file are set on it. The session test
 * uses call_command, which builds a new App per call, so a title set by one call must be found
 * again by an App that never saw it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/agent_launch.h"
#include "command_call.h"
#include "core/app.h"
#include "qor/agent/claude_paths.h"
#include "qor/testing/scoped_env.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kId = "0f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef";

TEST(ClaudeCommandsTest, CatalogRunsTheScriptAndRemembersItsList) {
  qor::testing::TempTree tree;
  App app;
  // The shell takes the place of node, so the script can be a single printf. The answer's models
  // come from the line it prints.
  app.agent_seams().claude_node = "/bin/sh";
  app.agent_seams().claude_script = tree.write(
      "bridge.sh", "printf '%s\\n' '{\"event\":\"models\",\"version\":\"2\",\"models\":[1]}'\n");
  app.agent_seams().claude_cache_file = tree.path() / "app" / "claude-models.json";
  CommandResult answer = parsed_answer(call_and_wait(app, "claude_catalog", {{"update", false}}));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["source"], "cli");
  EXPECT_EQ(answer.value["models"], json::array({1}));
  // The test never makes the app folder, so storing the list has to create it first.
  EXPECT_TRUE(fs::exists(tree.path() / "app" / "claude-models.json"));

  CommandResult refused = parsed_answer(call_and_wait(app, "claude_catalog", json::object()));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "invalid args `update` for command `claude_catalog`: command claude_catalog missing "
            "required key update");
}

TEST(ClaudeCommandsTest, SessionCommandsAnswerRowsTurnsAndTitles) {
  qor::testing::TempTree home;
  // Must be set before the first session command. Being declared after home, it is destroyed
  // first, so HOME stops pointing at the tree before the tree goes.
  qor::testing::ScopedEnv env("HOME", home.path().c_str());
  fs::path folder = agent::claude_project_dir(home.path(), "/w/p");
  fs::create_directories(folder);
  // The file name without .jsonl is the session id, and the first user message serves as the title
  // until one is set.
  home.write(fs::relative(folder / (std::string(kId) + ".jsonl"), home.path()).string(),
             R"({"type":"user","message":{"content":"hello there"}})"
             "\n");

  json rows = call_command("claude_sessions", {{"root", "/w/p"}}).value;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], kId);
  EXPECT_EQ(rows[0]["title"], "hello there");
  // A project without a folder gives an empty list, not a failure.
  EXPECT_EQ(call_command("claude_sessions", {{"root", "/w/none"}}).value, json::array());

  json turns = call_command("claude_session_transcript", {{"root", "/w/p"}, {"id", kId}}).value;
  EXPECT_EQ(turns, json::parse(R"([{"at":0,"role":"user","text":"hello there","tools":0}])"));
  CommandResult bad = call_command("claude_session_transcript", {{"root", "/w/p"}, {"id", "x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "not a session id: x");

  // The title is trimmed before it is kept: " T " comes back as "T" and replaces "hello there" in
  // the row.
  EXPECT_EQ(
      call_command("claude_session_title", {{"root", "/w/p"}, {"id", kId}, {"title", " T "}}).value,
      true);
  EXPECT_EQ(call_command("claude_sessions", {{"root", "/w/p"}}).value[0]["title"], "T");
  // A title with nothing left after trimming answers false.
  EXPECT_EQ(
      call_command("claude_session_title", {{"root", "/w/p"}, {"id", kId}, {"title", " "}}).value,
      false);
}

}  // namespace
}  // namespace qor::shell
