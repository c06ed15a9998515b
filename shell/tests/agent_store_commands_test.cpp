/*
 * Runs the agent conversation and blob commands through call_command, so each test sees what a
 * caller sees: a command name, a JSON object of arguments, and an answer that is either a value or
 * an error sentence. Most checks write with one command and read back with another, which tests
 * the stored result and not just the reply. Calls that must succeed go through ok(); the refusal
 * test uses call_command directly. What one call stores is still there for the next, so the order
 * of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_call.h"
#include "core/app_log.h"
#include "core/dispatcher.h"
#include "qor/testing/temp_tree.h"
#include "stores/conversation_store.h"
#include "stores/workspace_key.h"

namespace qor::shell {
namespace {

using nlohmann::json;

using Answer = CommandResult;

// A failed call marks the test as failed but still returns its value, so the caller's own
// comparison runs too. The fatal ASSERT form can't be used here because the function returns a
// value.
json ok(const std::string& command, json args) {
  Answer answer = call_command(command, std::move(args));
  EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
  return answer.value;
}

TEST(AgentStoreCommandsTest, ConversationsRoundTripPerFolder) {
  json a = {{"id", "a"}, {"messages", json::array({"hi"})}};
  json b = {{"id", "b"}};
  EXPECT_EQ(ok("agent_sessions_load", {{"root", "/w/Proj"}}), json::array());
  EXPECT_EQ(ok("agent_sessions_save", {{"root", "/w/Proj"}, {"conversations", {a, b}}}), nullptr);
  // A trailing slash names the same folder; another letter case names another folder.
  EXPECT_EQ(ok("agent_sessions_load", {{"root", "/w/Proj/"}}), json::array({a, b}));
  EXPECT_EQ(ok("agent_sessions_load", {{"root", "/w/proj"}}), json::array());

  json b2 = {{"id", "b"}, {"title", "renamed"}};
  // Only b2 is sent in full, while the order names both ids. Conversation a must therefore come
  // from what was stored before, and the next load gives b2 first, then a.
  EXPECT_EQ(
      ok("agent_sessions_patch", {{"root", "/w/Proj"}, {"order", {"b", "a"}}, {"changed", {b2}}}),
      nullptr);
  EXPECT_EQ(ok("agent_sessions_load", {{"root", "/w/Proj"}}), json::array({b2, a}));
  // Saving an empty list succeeds and leaves the folder reading like one that was never saved.
  EXPECT_EQ(ok("agent_sessions_save", {{"root", "/w/Proj"}, {"conversations", json::array()}}),
            nullptr);
  EXPECT_EQ(ok("agent_sessions_load", {{"root", "/w/Proj"}}), json::array());
}

TEST(AgentStoreCommandsTest, LoadWarningsAreLoggedNotAnswered) {
  ok("agent_sessions_save", {{"root", "/w/p"}, {"conversations", {{{"id", "a"}}, {{"id", "b"}}}}});
  // Each conversation has a file named after its id, in a folder named by the workspace key.
  // Moving b.json away by hand leaves a store that still expects b but can't read it. The move is
  // a plain rename, which works only within one file system and throws otherwise.
  std::filesystem::path b_file = agent_sessions_dir() / workspace_key("/w/p") / "b.json";
  qor::testing::TempTree scratch;
  std::filesystem::rename(b_file, scratch.path() / "moved");

  std::mutex lock;
  std::vector<std::string> logged;
  // The sink holds references to the local mutex and vector, so the previous sink is put back
  // right after the load. That comes before the fatal assertion below, whose early return would
  // otherwise leave the sink pointing at dead locals.
  LogSink previous = set_log_sink(
      [&](long long, std::string_view category, LogLevel level, std::string_view message) {
        std::lock_guard guard(lock);
        if (category == "state" && level == LogLevel::warn) logged.emplace_back(message);
      });
  json loaded = ok("agent_sessions_load", {{"root", "/w/p"}});
  set_log_sink(previous);
  EXPECT_EQ(loaded, json::array({{{"id", "a"}}}));
  ASSERT_EQ(logged.size(), 1u);
  // rfind with position 0 gives 0 only when the text starts with the given prefix. The reason
  // after the last colon is left open.
  EXPECT_EQ(
      logged[0].rfind("saved agent conversations: could not read " + b_file.string() + ": ", 0), 0u)
      << logged[0];
}

TEST(AgentStoreCommandsTest, Blobs) {
  // A blob that was never put reads as null, while one stored with empty text reads as an empty
  // string. The two must stay distinct.
  EXPECT_EQ(ok("agent_blob_get", {{"conversation", "c/1"}, {"key", "k"}}), nullptr);
  EXPECT_EQ(ok("agent_blob_put", {{"conversation", "c/1"}, {"key", "k"}, {"text", ""}}), nullptr);
  EXPECT_EQ(ok("agent_blob_get", {{"conversation", "c/1"}, {"key", "k"}}), "");
  EXPECT_EQ(ok("agent_blob_put", {{"conversation", "c/1"}, {"key", "k"}, {"text", "x\ny"}}),
            nullptr);
  EXPECT_EQ(ok("agent_blob_get", {{"conversation", "c/1"}, {"key", "k"}}), "x\ny");
  EXPECT_EQ(ok("agent_blobs_forget", {{"conversation", "c/1"}}), nullptr);
  EXPECT_EQ(ok("agent_blob_get", {{"conversation", "c/1"}, {"key", "k"}}), nullptr);
}

// A refused call does nothing: a malformed order must not read as an empty one, which would
// remove the folder's whole store.
TEST(AgentStoreCommandsTest, RefusedArgumentsLoseNothing) {
  json stored = json::array({{{"id", "a"}}});
  ok("agent_sessions_save", {{"root", "/w"}, {"conversations", stored}});
  struct Case {
    const char* command;
    json args;
    std::string sentence;
  };
  // The first case has two bad arguments, and the sentence names the missing root, so root is
  // looked at first. In the order with "a" and 1, one wrong element refuses the entire list.
  const std::vector<Case> cases = {
      {"agent_sessions_save",
       {{"conversations", json::object()}},
       "invalid args `root` for command `agent_sessions_save`: command agent_sessions_save "
       "missing required key root"},
      {"agent_sessions_save",
       {{"root", "/w"}, {"conversations", json::object()}},
       "invalid args `conversations` for command `agent_sessions_save`: invalid type: map, "
       "expected a sequence"},
      {"agent_sessions_patch",
       {{"root", "/w"}, {"order", {"a", 1}}, {"changed", json::array()}},
       "invalid args `order` for command `agent_sessions_patch`: invalid type: integer `1`, "
       "expected a string"},
      {"agent_sessions_patch",
       {{"root", "/w"}, {"order", "a"}, {"changed", json::array()}},
       "invalid args `order` for command `agent_sessions_patch`: invalid type: string \"a\", "
       "expected a sequence"},
      {"agent_sessions_patch",
       {{"root", "/w"}, {"order", json::array()}},
       "invalid args `changed` for command `agent_sessions_patch`: command agent_sessions_patch "
       "missing required key changed"},
      {"agent_blob_put",
       {{"conversation", "c"}, {"key", "k"}, {"text", nullptr}},
       "invalid args `text` for command `agent_blob_put`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    Answer answer = call_command(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.sentence);
  }
  // The conversation saved at the start must still be there after all the refused calls.
  EXPECT_EQ(ok("agent_sessions_load", {{"root", "/w"}}), stored);
}

}  // namespace
}  // namespace qor::shell
