// The page sends null for every argument it leaves unset; each command that takes such an
// argument must read null as "not given", never refuse the call for its type.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "command_call.h"
#include "core/app.h"
#include "qor/testing/scoped_env.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempTree;

struct NullCase {
  const char* command;
  json args;
};

TEST(NullArguments, EveryNullableArgumentTakesNull) {
  // Whatever a command writes goes into a home of its own.
  TempTree tree;
  std::string home = tree.mkdir("home").string();
  std::string root = tree.mkdir("project").string();
  ScopedEnv home_env("HOME", home.c_str());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home + "/.config").c_str());
  ScopedEnv onedrive("OneDrive", nullptr);
  ScopedEnv commercial("OneDriveCommercial", nullptr);
  ScopedEnv consumer("OneDriveConsumer", nullptr);

  const NullCase cases[] = {
      {"patch_plan", {{"root", root}, {"answer", ""}, {"allowed", nullptr}, {"expect", nullptr}}},
      {"agent_start",
       {{"sessionId", "s"},
        {"agentId", "none"},
        {"autoApproveEdits", false},
        {"autoApproveCommands", false},
        {"resume", nullptr},
        {"guardrails", nullptr}}},
      {"agent_set_policy",
       {{"sessionId", "s"},
        {"autoApproveEdits", false},
        {"autoApproveCommands", false},
        {"guardrails", nullptr}}},
      {"session_save",
       {{"data",
         {{"workspacePath", nullptr}, {"openFiles", json::array()}, {"activeFile", nullptr}}}}},
      {"session_load", {{"workspace", nullptr}}},
      {"claude_memory", {{"root", root}, {"project", nullptr}}},
      {"vcs_log", {{"limit", nullptr}}},
      {"dap_launch",
       {{"sessionId", "s"},
        {"config",
         {{"language", "cobol"},
          {"program", "main.cob"},
          {"pythonPath", nullptr},
          {"cwd", nullptr},
          {"binary", nullptr},
          {"args", json::array()},
          {"stopOnEntry", false},
          {"env", nullptr}}},
        {"root", root}}},
      {"dap_set_breakpoints",
       {{"sessionId", "s"},
        {"breakpoints",
         {{{"path", root + "/a.py"},
           {"line", 1},
           {"condition", nullptr},
           {"hitCondition", nullptr}}}}}},
      {"mirror_preview", {{"root", root}, {"dest", nullptr}}},
      {"mirror_enable", {{"root", root}, {"dest", nullptr}}},
      {"copilot_navigate", {{"url", "not a url"}, {"soft", nullptr}}},
      {"copilot_settled", {{"quietMs", nullptr}, {"minAnswers", nullptr}}},
      {"copilot_thread_state", {{"expectId", nullptr}, {"quietMs", nullptr}}},
      {"copilot_answer_html", {{"limit", nullptr}}},
      {"copilot_cdp", {{"method", "Runtime.evaluate"}, {"params", nullptr}}},
  };
  for (const NullCase& c : cases) {
    App app;
    CommandResult answer = parsed_answer(call_and_wait(app, c.command, c.args));
    if (answer.ok) continue;
    ASSERT_TRUE(answer.value.is_string()) << c.command << " answered " << answer.value;
    EXPECT_EQ(answer.value.get<std::string>().rfind("invalid args", 0), std::string::npos)
        << c.command << ": " << answer.value;
  }
  drain_shared_runtime();
}

}  // namespace
}  // namespace qor::shell
