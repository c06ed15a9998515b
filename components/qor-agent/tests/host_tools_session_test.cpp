// The host tools as an agent meets them: the scripted fake agent calls them over real pipes
// through the supervisor, and the answers it prints are what it received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_sessions.h"
#include "host_fake.h"
#include "qor/agent/host_tools.h"
#include "qor/agent/protocol.h"

namespace qor::agent {
namespace {

using namespace testing_sessions;
using nlohmann::json;

// Runs host tools inside a full session. Answers are read back from the agent's log by call
// number, and permission prompts are found among the runtime's events.
class HostToolSessions : public AgentSessions {
 protected:
  // `host_` is built before this runs, so the runtime's tools and the tests share one fake; a test
  // can still set its replies until the session starts.
  void SetUp() override { start_runtime(fast_timings(), host_tools_factory(host_)); }

  // The answer the agent printed for its n-th call (from 1), as JSON.
  json answer(int n) {
    // The closing quote is part of the prefix so that call 1 does not match "call-10".
    std::string prefix = R"(answer {"jsonrpc":"2.0","id":"call-)" + std::to_string(n) + "\"";
    std::string line = log_.wait_log(prefix);
    if (line.empty()) {
      ADD_FAILURE() << "the agent never got an answer to call " << n;
      return nullptr;
    }
    // Skips "answer ", which is 7 characters, leaving the JSON reply.
    return json::parse(line.substr(7));
  }

  // Waits for the session's `nth` permission prompt (from 0) and answers it.
  json answer_prompt(const std::string& session, PermissionOutcome outcome, std::size_t nth = 0) {
    json prompt;
    bool asked = eventually([&] {
      // Restarts at each poll because the whole event list is scanned again; kept outside the
      // lambda it would count the same prompt twice.
      std::size_t seen = 0;
      for (const Event& e : log_.events()) {
        // `seen++` comes last so that only prompts of this session are counted. With `nth` 1 the
        // first match compares 0 and is passed over, the second compares 1 and is taken.
        if (e.first == "agent:permission" && e.second["sessionId"] == session && seen++ == nth) {
          prompt = e.second;
          return true;
        }
      }
      return false;
    });
    if (!asked) {
      ADD_FAILURE() << "no permission prompt";
      return nullptr;
    }
    // The answer is tied to the prompt by the request id taken from the event, so the prompt must
    // have been seen first.
    EXPECT_TRUE(runtime_->submit(command::PermissionAnswer{
        session, prompt["requestId"].get<std::uint64_t>(), static_cast<std::uint8_t>(outcome)}));
    return prompt;
  }

  // Builds one script step for the fake agent, such as `call=fs/read:{"path":"a"}`.
  static std::string call(const std::string& method, const json& params) {
    return "call=" + method + ":" + params.dump();
  }

  std::shared_ptr<testing_host::FakeHost> host_ = std::make_shared<testing_host::FakeHost>();
};

TEST_F(HostToolSessions, AnswersAndFailuresReachTheAgentWithTheirCodes) {
  tree_.write("notes.txt", "one\ntwo\n");
  tree_.write(".env", "TOKEN=x\n");
  // The binary test looks at the first 8192 bytes: a NUL at the last of them counts, one just
  // after them does not.
  std::string bytes(8192, 'a');
  bytes[8191] = '\0';
  tree_.write("inside.bin", bytes);
  bytes[8191] = 'a';
  tree_.write("after.bin", bytes + std::string(1, '\0'));
  host_->files_reply = {{"paths", {"notes.txt", ".env"}}};

  struct Case {
    std::string step;
    // An empty object stands for a success whose content the loop does not compare.
    json result;  // null when the call fails
    int code = 0;
    std::string message;
  };
  const std::vector<Case> cases = {
      {call("fs/read", {{"path", "notes.txt"}, {"offset", 2}}), json::object(), 0, ""},
      {call("fs/read", {{"path", "missing.txt"}}), nullptr, kErrorBadParams,
       "no such file: missing.txt"},
      {call("fs/read", {{"path", ".env"}}), nullptr, kErrorRefused,
       "refusing to read a secret-bearing file: .env"},
      {call("fs/read", {{"path", "../elsewhere.txt"}}), nullptr, kErrorOutsideWorkspace,
       "path escapes the workspace root: ../elsewhere.txt"},
      {call("fs/read", {{"path", "inside.bin"}, {"maxBytes", 8192}}), nullptr, kErrorUnsupported,
       "inside.bin looks binary"},
      {call("fs/read", {{"path", "after.bin"}, {"maxBytes", 8192}}), json::object(), 0, ""},
      {call("fs/read", json::object()), nullptr, kErrorBadParams, "fs/read requires a path"},
      {call("search/files", {{"query", "n"}}), json({{"paths", {"notes.txt"}}}), 0, ""},
      {call("terminal/output", {{"terminalId", "t9"}}), nullptr, kErrorBadParams,
       "no terminal t9 started by this conversation"},
      {call("fs/Read", json::object()), nullptr, kErrorUnsupported, "unknown host tool: fs/Read"},
  };
  std::vector<std::string> script;
  // The script keeps the order of the table, because replies are matched to cases by call number:
  // case 0 is call 1.
  for (const Case& c : cases) script.push_back(c.step);
  script.push_back("drain");
  start_ok("s1", script);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    json reply = answer(static_cast<int>(i + 1));
    if (c.code == 0) {
      ASSERT_TRUE(reply.contains("result")) << c.step << " -> " << reply;
      // True for both null and `{}`, so only cases that give a full result are compared here.
      if (!c.result.empty()) {
        EXPECT_EQ(reply["result"], c.result) << c.step;
      }
    } else {
      ASSERT_TRUE(reply.contains("error")) << c.step << " -> " << reply;
      EXPECT_EQ(reply["error"]["code"], c.code) << c.step;
      EXPECT_EQ(reply["error"]["message"], c.message) << c.step;
    }
  }
  // The read window of the first call.
  json read = answer(1)["result"];
  EXPECT_EQ(read["text"], "two\n");
  EXPECT_EQ(read["startLine"], 2);
  EXPECT_EQ(read["totalLines"], 2);
  // `after.bin` has no newline, so its 8193 bytes count as a single line.
  EXPECT_EQ(answer(6)["result"]["totalLines"], 1);
}

// The two calls touch the same file, so the second prompt concerns the text left by the first. A
// denied edit is still a result, with outcome "rejected", and not an error.
TEST_F(HostToolSessions, AnApprovedWriteLandsAndARefusedOneChangesNothing) {
  std::filesystem::path file = tree_.write("app.txt", "old\n");
  start_ok("s1", {call("fs/write", {{"path", "app.txt"}, {"text", "new\n"}}),
                  call("fs/edit", {{"path", "app.txt"}, {"oldString", "new"}, {"newString", "x"}}),
                  "drain"});

  json prompt = answer_prompt("s1", PermissionOutcome::allow_once);
  EXPECT_EQ(prompt["kind"], "edit");
  EXPECT_EQ(prompt["detail"]["newText"], "new\n");
  json written = answer(1);
  // The previous content is kept beside the file: `app.txt.bak` holds "old" once `app.txt` holds
  // "new".
  EXPECT_EQ(written["result"], json({{"path", "app.txt"},
                                     {"applied", true},
                                     {"outcome", "applied"},
                                     {"backup", "app.txt.bak"}}));
  EXPECT_EQ(testing::TempTree::read(file), "new\n");
  EXPECT_EQ(testing::TempTree::read(tree_.path() / "app.txt.bak"), "old\n");

  // Index 1 because the first prompt is still in the event list; index 0 would answer that one
  // again and leave the edit waiting.
  answer_prompt("s1", PermissionOutcome::deny, 1);
  EXPECT_EQ(answer(2)["result"]["outcome"], "rejected");
  EXPECT_EQ(testing::TempTree::read(file), "new\n");
}

TEST_F(HostToolSessions, AnEditApprovedAfterTheUserSavedDoesNotClobberTheFile) {
  std::filesystem::path file = tree_.write("app.txt", "old\n");
  start_ok("s1", {call("fs/write", {{"path", "app.txt"}, {"text", "agent\n"}}), "drain"});
  // The order matters: the prompt has to be out before the file changes and the approval has to
  // come after. Saving earlier could let the tool start from the user's text, and there would be
  // no conflict to detect.
  ASSERT_TRUE(log_.wait_for([](const Event& e) { return e.first == "agent:permission"; }));
  tree_.write("app.txt", "saved by the user\n");
  answer_prompt("s1", PermissionOutcome::allow_once);
  json reply = answer(1);
  // Unlike a denial, a conflict is reported as an error, and the user's text must survive it.
  EXPECT_EQ(reply["error"]["code"], kErrorBadParams);
  EXPECT_EQ(reply["error"]["message"],
            "cannot write app.txt: the file changed on disk while the request waited for approval");
  EXPECT_EQ(testing::TempTree::read(file), "saved by the user\n");
}

TEST_F(HostToolSessions, ACommandLeavingAChildBehindStillAnswersWithItsOutput) {
  // The background `sleep` inherits the shell's output pipe and keeps it open after the shell
  // exits. Waiting for end of file would therefore take 1000 seconds; the answer has to follow the
  // shell's own exit, with code 0.
  start_ok("s1", {call("terminal/run", {{"command", "echo started; sleep 1000 &"}}), "drain"});
  EXPECT_EQ(answer_prompt("s1", PermissionOutcome::allow_once)["kind"], "execute");
  json reply = answer(1);
  ASSERT_TRUE(reply.contains("result")) << reply;
  EXPECT_EQ(reply["result"]["exitCode"], 0);
  EXPECT_THAT(reply["result"]["stdout"].get<std::string>(), ::testing::HasSubstr("started"));
  // The same output also reaches the host while the command runs through `command_output`, and
  // there it must match exactly, not just contain the word.
  EXPECT_EQ(host_->relayed("stdout"), "started\n");
}

TEST_F(HostToolSessions, ABackgroundServersAddressIsFound) {
  // Set before the session starts, under the id that the fake's `open_terminal` returns, so that
  // the address is there to be found when `terminal/start` looks for it.
  host_->terminals["t1"] = {"\x1b[32mready\x1b[0m - Local: http://localhost:5173/\r\n", true};
  start_ok("s1", {call("terminal/start", {{"command", "npm run dev"}}),
                  call("terminal/output", {{"terminalId", "t1"}}), "drain"});
  // One answer serves both calls: starting the server asks for permission, reading its output does
  // not.
  answer_prompt("s1", PermissionOutcome::allow_once);
  json started = answer(1)["result"];
  EXPECT_EQ(started["terminalId"], "t1");
  EXPECT_EQ(started["url"], "http://localhost:5173/");
  EXPECT_EQ(started["running"], true);
  json output = answer(2)["result"];
  EXPECT_EQ(output["url"], "http://localhost:5173/");
  // The fake host discards the command it is given, so this text was remembered by the tools.
  EXPECT_EQ(output["command"], "npm run dev");
}

}  // namespace
}  // namespace qor::agent
