/*
 * Runs the agent commands as the page calls them, mostly against a scripted fake agent started as
 * a real child process, and checks answers, events, log lines, files and processes. A typical test
 * opens a folder, registers the agent's steps in the agents file, starts a session and then calls
 * commands in the order the steps expect. What the agent reads comes back on its own path as
 * agent:log events, so the helpers wait for it instead of assuming that it has arrived when a
 * command answers. Events and log lines are shared with other threads and are read directly only
 * under `lock`. The later tests swap in a supervisor that never answers, or call the environment,
 * folder search and log functions without a process.
 */
#include "agent/agent_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/agent_launch.h"
#include "agent/agent_log_event.h"
#include "agent_test_harness.h"
#include "core/app_log.h"
#include "core/events.h"
#include "qor/agent/protocol.h"
#include "qor/agent/supervisor.h"
#include "qor/testing/temp_tree.h"
#include "settings/settings.h"
#include "settings/settings_state.h"
#include "states/agent_state.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using agent_testing::Answer;
using agent_testing::Event;
using nlohmann::json;
using qor::testing::TempTree;

// With the scripted fake agent registered through agents.json as "fake".
class AgentCommandsTest : public agent_testing::AgentSessionTest {
 protected:
  // The fake agent running `steps`, then the `more` entries.
  void register_fake(const std::vector<std::string>& steps, json more = json::array()) {
    // The fake's entry goes in first and those of `more` after it, which is the order they have in
    // the file.
    json agents = json::array();
    agents.push_back({{"id", "fake"},
                      {"name", "Fake"},
                      {"command", QOR_FAKE_AGENT},
                      {"args", steps},
                      {"description", "the scripted agent"}});
    // `more` was taken by value, so its entries can be moved out without touching anything of the
    // caller's.
    for (json& entry : more) agents.push_back(std::move(entry));
    write_agents_file(agents);
  }
  // Hides the base's start so that tests can leave out the agent id. The base has to be named in
  // the call: the bare name would find this method again and recurse without end.
  Answer start(const std::string& session_id, const std::string& agent_id = "fake") {
    return AgentSessionTest::start(session_id, agent_id);
  }
  // The fake agent reports each line it reads on standard error, which reaches the page as
  // agent:log, on its own path: the line of `method` that contains `needle`, once it is there.
  std::optional<json> received(const std::string& method, const std::string& needle = "") {
    // The match is made on the raw line, so `needle` must be written as compact JSON, such as
    // "prompt":"a" with no space after the colon. An empty needle is found in any text, so by
    // default the method alone decides.
    auto found = wait_event([&](const Event& e) {
      if (e.name != "agent:log") return false;
      std::string message = e.payload.value("message", "");
      return message.rfind("recv ", 0) == 0 &&
             message.find("\"method\":\"" + method + "\"") != std::string::npos &&
             message.find(needle) != std::string::npos;
    });
    if (!found) return std::nullopt;
    // "recv " is five characters long, so what follows from position 5 is the JSON message itself:
    // `recv {"method":"shutdown"}` gives the object.
    return json::parse(found->value("message", "").substr(5));
  }
  bool agent_received(const std::string& method) { return received(method).has_value(); }
  // The process id the fake agent of `session` reported with its "pid" step, other than
  // `not_this`.
  std::optional<long> agent_pid(const std::string& session, long not_this = 0) {
    // The order of the conditions matters: std::stol throws on text that is no number, so it is
    // reached only once the "pid " prefix has matched. "pid 4711" gives 4711. A session started
    // twice reports two ids, and `not_this` passes over the line of the earlier process.
    auto found = wait_event([&](const Event& e) {
      std::string message = e.payload.value("message", "");
      return e.name == "agent:log" && e.payload.value("sessionId", "") == session &&
             message.rfind("pid ", 0) == 0 && std::stol(message.substr(4)) != not_this;
    });
    if (!found) return std::nullopt;
    return std::stol(found->value("message", "").substr(4));
  }
};

// The NUL-separated strings of /proc/PID/FILE (a process's command line or environment).
std::vector<std::string> proc_strings(long pid, const std::string& file) {
  // A file that cannot be opened gives an empty list. "A=1", NUL, "B=2", NUL gives two strings:
  // the last NUL ends an item and does not begin an empty one. For a process's environment Linux
  // shows what it was given when its program was started.
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string item; std::getline(in, item, '\0');) out.push_back(item);
  return out;
}

TEST_F(AgentCommandsTest, StartAndPromptStreamUpdatesAndAnswerTheStopReason) {
  open_folder();
  // Serves twice: dumped into the agent's script below, and compared with the event at the end, so
  // the payload must reach the page unchanged.
  const json update = {{"sessionId", "s1"}, {"update", {{"kind", "text"}, {"text", "Hel"}}}};
  // The steps run in this order. The update is written after the prompt has been read and before
  // the reply that ends the turn.
  register_fake({"init", "expect=session/prompt", "update=" + update.dump(),
                 R"(reply={"stopReason":"end_turn"})", "expect=shutdown", "exit=0"});

  Answer listed = call("agent_list", json::object());
  ASSERT_TRUE(listed.ok);
  // Five agents are listed without the file's help, and the file's entry follows them, hence index
  // 5.
  ASSERT_EQ(listed.value.size(), 6u);
  EXPECT_EQ(listed.value[5]["id"], "fake");
  EXPECT_EQ(listed.value[5]["available"], true);

  Answer started_answer = start("s1");
  ASSERT_TRUE(started_answer.ok) << started_answer.value;
  // The whole answer is compared, so a key added to or missing from it fails here as well as a
  // wrong value.
  EXPECT_EQ(started_answer.value,
            (json{{"protocolVersion", 1},
                  {"agent", {{"name", "Fake"}, {"version", "1"}, {"vendor", ""}}},
                  {"capabilities",
                   {{"prompt", true},
                    {"cancel", true},
                    {"thoughts", false},
                    {"plan", false},
                    {"resume", false}}},
                  {"auth", {{"state", "ok"}}},
                  {"models", json::array()}}));
  EXPECT_TRUE(agent_received("initialize"));
  {
    // The guard is kept in a block of its own, so the lock is free again before the next command,
    // whose events need it to be recorded.
    std::lock_guard guard(lock);
    EXPECT_EQ(logs.front(),
              (std::pair<std::string, std::string>{"info", "Agent session starting: Fake"}));
  }

  Answer answered =
      call("agent_prompt",
           {{"sessionId", "s1"}, {"prompt", {{"text", "hi"}}}, {"context", json::object()}});
  ASSERT_TRUE(answered.ok) << answered.value;
  EXPECT_EQ(answered.value, (json{{"stopReason", "end_turn"}}));
  // The update is waited for by itself, since it travels as an event and not as part of the
  // prompt's answer.
  auto streamed = wait_event([](const Event& e) { return e.name == "agent:update"; });
  ASSERT_TRUE(streamed.has_value());
  EXPECT_EQ(*streamed, update);

  // The prompt reached the agent with null in place of the options that were not given.
  std::optional<json> line = received("session/prompt");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ((*line)["params"]["prompt"], (json{{"text", "hi"}}));
}

TEST_F(AgentCommandsTest, APermissionRequestIsSettledByTheAnswer) {
  open_folder();
  struct Case {
    std::string outcome;
    bool written;
  };
  // The outcome text is matched exactly: a different letter case refuses.
  for (const Case& c : {Case{"allow_once", true}, Case{"Allow_Once", false}}) {
    SCOPED_TRACE(c.outcome);
    // Session and file carry the outcome in their names, so the second round can match neither an
    // event nor a file left by the first.
    const std::string session = "perm-" + c.outcome;
    const std::string file = "note-" + c.outcome + ".txt";
    // The agent asks for the write in the middle of the turn and replies to the prompt only
    // afterwards, so the prompt stays open while the permission is pending.
    register_fake({"init", "expect=session/prompt",
                   "call=fs/write:" + json{{"path", file}, {"text", "hello"}}.dump(),
                   R"(reply={"stopReason":"end_turn"})", "expect=shutdown", "exit=0"});
    ASSERT_TRUE(start(session).ok);
    // Must not be a blocking call: the prompt is answered only after the permission has been
    // settled, and it is this thread that settles it further down.
    std::future<CommandAnswer> prompt = call_async(
        "agent_prompt", {{"sessionId", session}, {"prompt", "write"}, {"context", nullptr}});
    auto asked = wait_event([&](const Event& e) {
      return e.name == "agent:permission" && e.payload["sessionId"] == session;
    });
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ((*asked)["detail"]["path"], file);
    EXPECT_FALSE(fs::exists(workspace.path() / file));  // nothing happens before the answer

    // The request id is taken from the event, since it is what ties the answer to the waiting
    // write.
    Answer responded = call(
        "agent_permission_respond",
        {{"sessionId", session}, {"requestId", (*asked)["requestId"]}, {"outcome", c.outcome}});
    EXPECT_TRUE(responded.ok);
    EXPECT_TRUE(responded.value.is_null());
    // The turn ends normally in both rounds. A refused write is a result the agent is told about,
    // not a failure of the prompt.
    Answer answered = settle(prompt);
    ASSERT_TRUE(answered.ok) << answered.value;
    EXPECT_EQ(fs::exists(workspace.path() / file), c.written);
    if (c.written) {
      EXPECT_EQ(TempTree::read(workspace.path() / file), "hello");
    }
  }
}

TEST_F(AgentCommandsTest, CancelEndsTheTurnAndStopEndsTheSession) {
  open_folder();
  // The reply to the prompt stands behind the expected cancel, so the turn cannot end before
  // session/cancel has reached the agent.
  register_fake({"init", "expect=session/prompt", "expect=session/cancel",
                 R"(reply@0={"stopReason":"cancelled"})", "expect=shutdown", "exit=0"});
  ASSERT_TRUE(start("c1").ok);
  std::future<CommandAnswer> prompt =
      call_async("agent_prompt", {{"sessionId", "c1"}, {"prompt", "long"}, {"context", nullptr}});
  // Waits until the agent holds the prompt. Without this the cancel could be sent while there is
  // no turn to cancel.
  ASSERT_TRUE(agent_received("session/prompt"));
  Answer cancelled = call("agent_cancel", {{"sessionId", "c1"}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  // A cancelled turn is a successful answer with its own stop reason, not an error.
  Answer answered = settle(prompt);
  ASSERT_TRUE(answered.ok) << answered.value;
  EXPECT_EQ(answered.value, (json{{"stopReason", "cancelled"}}));

  Answer stopped = call("agent_stop", {{"sessionId", "c1"}});
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.value.is_null());
  EXPECT_TRUE(agent_received("shutdown"));
  // Stopping is finished only when this state is reported. The calls below count on the session
  // being gone, so they come after it.
  EXPECT_TRUE(wait_event([](const Event& e) {
                return e.name == "agent:state" && e.payload["sessionId"] == "c1" &&
                       e.payload["state"] == "stopped";
              }).has_value());
  // `started` holds the sessions that the tear-down stops. This one has ended already, so it is
  // taken off the list.
  started.clear();

  // The supervisor stays: a stopped session is an unknown one to it.
  Answer after = call("agent_prompt", {{"sessionId", "c1"}, {"prompt", "x"}, {"context", nullptr}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value, "no such agent session");
  // The same refusal has another form here: a tool call fails with JSON text holding code, message
  // and data, where a prompt fails with the bare sentence.
  Answer tool = call("agent_tool_call",
                     {{"sessionId", "c1"}, {"method", "fs/read"}, {"params", {{"path", "a"}}}});
  EXPECT_FALSE(tool.ok);
  EXPECT_EQ(json::parse(tool.value.get<std::string>()), (json{{"code", agent::kErrorSessionGone},
                                                              {"message", "no such agent session"},
                                                              {"data", nullptr}}));
}

TEST_F(AgentCommandsTest, ToolCallsFromThePageRunInTheSession) {
  open_folder();
  workspace.write("hello.txt", "hi there\n");
  register_fake({"init", "expect=shutdown", "exit=0"});
  ASSERT_TRUE(start("t1").ok);
  Answer read =
      call("agent_tool_call",
           {{"sessionId", "t1"}, {"method", "fs/read"}, {"params", {{"path", "hello.txt"}}}});
  ASSERT_TRUE(read.ok) << read.value;
  // Looks for the text anywhere in the result, so the test does not depend on the shape of a
  // read's answer.
  EXPECT_NE(read.value.dump().find("hi there"), std::string::npos);

  // The path climbs out of the workspace folder, and the refusal must name that as its reason by
  // its code, not just fail.
  Answer outside = call(
      "agent_tool_call",
      {{"sessionId", "t1"}, {"method", "fs/read"}, {"params", {{"path", "../../etc/passwd"}}}});
  ASSERT_FALSE(outside.ok);
  // The error value is a string that holds JSON, so it has to be parsed a second time before its
  // fields can be read.
  json error = json::parse(outside.value.get<std::string>());
  EXPECT_EQ(error["code"], agent::kErrorOutsideWorkspace);
  EXPECT_TRUE(error.contains("data"));
}

TEST_F(AgentCommandsTest, GuardrailsComeFromTheSettingsUntilThePolicyChangesThem) {
  open_folder();
  // Changed before the start, because the session takes its guardrails from the settings at that
  // moment.
  state<SettingsState>().change([](Settings& s) { s.agent_guardrails.ask_remote = false; });
  // One expect and reply pair for each of the prompts "a", "b" and "c" sent below. A further
  // prompt would need a further pair, as the next step is the shutdown.
  register_fake({"init", "expect=session/prompt", R"(reply={"stopReason":"end_turn"})",
                 "expect=session/prompt", R"(reply={"stopReason":"end_turn"})",
                 "expect=session/prompt", R"(reply={"stopReason":"end_turn"})", "expect=shutdown",
                 "exit=0"});
  ASSERT_TRUE(start("g1").ok);
  // A later change of the settings does not reach the running session by itself.
  state<SettingsState>().change([](Settings& s) { s.agent_guardrails.ask_database = false; });
  // The prompt's text is the needle, which tells the three session/prompt lines apart. When the
  // line never comes the result is null, and looking up a flag in it gives null again, so the
  // checks fail without a crash.
  auto sent_guardrails = [&](const std::string& prompt) {
    auto line = received("session/prompt", "\"prompt\":\"" + prompt + "\"");
    return line ? (*line)["params"]["guardrails"] : json();
  };
  ASSERT_TRUE(
      call("agent_prompt", {{"sessionId", "g1"}, {"prompt", "a"}, {"context", nullptr}}).ok);
  json first = sent_guardrails("a");
  EXPECT_EQ(first["askRemote"], false);
  // Still true although the settings say false by now: that change was made after the start.
  EXPECT_EQ(first["askDatabase"], true);

  Answer set = call("agent_set_policy", {{"sessionId", "g1"},
                                         {"autoApproveEdits", true},
                                         {"autoApproveCommands", false},
                                         {"guardrails", {{"askDestructive", false}}}});
  EXPECT_TRUE(set.ok) << set.value;
  ASSERT_TRUE(
      call("agent_prompt", {{"sessionId", "g1"}, {"prompt", "b"}, {"context", nullptr}}).ok);
  json second = sent_guardrails("b");
  // The record given with the policy replaces the whole set and is not laid over the old one. That
  // is why askRemote, false for prompt "a", is true again for "b".
  EXPECT_EQ(second["askDestructive"], false);
  EXPECT_EQ(second["askRemote"], true);  // the argument's record, absent flags true

  // A policy change without guardrails takes the settings' as they are now, not as at start.
  set = call("agent_set_policy", {{"sessionId", "g1"},
                                  {"autoApproveEdits", false},
                                  {"autoApproveCommands", false},
                                  {"guardrails", nullptr}});
  EXPECT_TRUE(set.ok) << set.value;
  ASSERT_TRUE(
      call("agent_prompt", {{"sessionId", "g1"}, {"prompt", "c"}, {"context", nullptr}}).ok);
  json third = sent_guardrails("c");
  // Both changes made to the settings show now, the one from before the start and the one from
  // after it. The askDestructive of the previous policy is not carried over, so it is back to
  // true.
  EXPECT_EQ(third["askRemote"], false);
  EXPECT_EQ(third["askDatabase"], false);
  EXPECT_EQ(third["askDestructive"], true);
}

TEST_F(AgentCommandsTest, UnlockAndAllowOutsideWidenTheSandboxForOnePath) {
  open_folder();
  workspace.write(".env", "TOKEN=1\n");
  // A second temporary tree, so its file lies outside the opened workspace and has to be named by
  // its full path.
  TempTree elsewhere;
  fs::path outside = elsewhere.write("shared.txt", "shared text");
  register_fake({"init", "expect=shutdown", "exit=0"});
  ASSERT_TRUE(start("u1").ok);
  auto read = [&](const std::string& path) {
    return call("agent_tool_call",
                {{"sessionId", "u1"}, {"method", "fs/read"}, {"params", {{"path", path}}}});
  };
  struct Case {
    std::string command;
    std::string path;
    std::string text;
  };
  for (const Case& c : {Case{"agent_unlock", ".env", "TOKEN=1"},
                        Case{"agent_allow_outside", outside.string(), "shared text"}}) {
    SCOPED_TRACE(c.command);
    // The read is refused first, so that its success further down can only come from the command
    // in between.
    Answer refused = read(c.path);
    EXPECT_FALSE(refused.ok);
    Answer widened = call(c.command, {{"sessionId", "u1"}, {"path", c.path}});
    EXPECT_TRUE(widened.ok);
    EXPECT_TRUE(widened.value.is_null());
    Answer allowed = read(c.path);
    ASSERT_TRUE(allowed.ok) << allowed.value;
    EXPECT_NE(allowed.value.dump().find(c.text), std::string::npos);
  }
}

TEST_F(AgentCommandsTest, RefusalsBeforeAndAtStart) {
  // The program of this second entry cannot be found, which makes an agent that is listed and
  // known by id but cannot be started.
  register_fake({"init"}, json::array({{{"id", "gone"},
                                        {"name", "Gone"},
                                        {"command", "no-such-program-on-this-path"},
                                        {"description", "install it first"}}}));
  // Before any start: the waiting commands refuse, the others answer null.
  for (const char* command : {"agent_prompt", "agent_tool_call"}) {
    // One record holds the arguments of both commands, so the same call serves for each.
    Answer answer = call(command, {{"sessionId", "x"},
                                   {"prompt", 1},
                                   {"context", 1},
                                   {"method", "fs/read"},
                                   {"params", json::object()}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, "no agent is running") << command;
  }
  // Each of these names a session that does not exist, which is no error while no supervisor is
  // running. The policy is sent without its guardrails key here, so that argument may be left out.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"agent_cancel", {{"sessionId", "x"}}},
           {"agent_stop", {{"sessionId", "x"}}},
           {"agent_permission_respond", {{"sessionId", "x"}, {"requestId", 1}, {"outcome", "x"}}},
           {"agent_unlock", {{"sessionId", "x"}, {"path", ".env"}}},
           {"agent_allow_outside", {{"sessionId", "x"}, {"path", "/tmp"}}},
           {"agent_set_policy",
            {{"sessionId", "x"}, {"autoApproveEdits", true}, {"autoApproveCommands", true}}}}) {
    Answer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    EXPECT_TRUE(answer.value.is_null()) << command;
  }

  // The folder is asked for even though "fake" is a valid agent that could be started.
  EXPECT_EQ(start("s").value, "open a folder before starting an agent");
  Answer listed = call("agent_list", json::object());  // needs no folder
  ASSERT_TRUE(listed.ok);
  // The five listed without the file, plus "fake" and "gone".
  EXPECT_EQ(listed.value.size(), 7u);
  open_folder();
  struct Case {
    std::string agent_id;
    std::string sentence;
  };
  // An unknown id and an agent that cannot be run get different sentences. The second uses the
  // entry's name and its description, so the description tells the user what to do.
  for (const Case& c : std::vector<Case>{{"Fake", "no agent named 'Fake'"},  // ids match exactly
                                         {"nobody", "no agent named 'nobody'"},
                                         {"gone", "Gone is not available: install it first"}}) {
    Answer answer = start("s", c.agent_id);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.sentence);
  }
  // All refusals above are decided before a supervisor is made, so a failed start of this kind
  // leaves the state as it was.
  EXPECT_EQ(state<AgentState>().runtime(), nullptr);  // no supervisor left behind

  // The arguments are checked before anything looks for a supervisor: there is still none, and the
  // same command with a valid id was answered with null above.
  Answer bad = call("agent_permission_respond",
                    {{"sessionId", "x"}, {"requestId", -1}, {"outcome", "allow_once"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("invalid args `requestId`"), std::string::npos);
  // Guardrails may be a record, null or absent, but a string is refused and not read as "not
  // given".
  Answer bad_guardrails = call("agent_set_policy", {{"sessionId", "x"},
                                                    {"autoApproveEdits", true},
                                                    {"autoApproveCommands", true},
                                                    {"guardrails", "all"}});
  EXPECT_FALSE(bad_guardrails.ok);
  EXPECT_NE(bad_guardrails.value.get<std::string>().find("invalid args `guardrails`"),
            std::string::npos);
}

TEST_F(AgentCommandsTest, AFailedHandshakeIsTheSupervisorsSentence) {
  open_folder();
  // The handshake is answered with an error, after which the agent keeps reading its input.
  register_fake({"init=error", "drain"});
  Answer answer = start("h1");
  ASSERT_FALSE(answer.ok);
  // Only this part is checked, so the rest of the sentence can be reworded without breaking the
  // test.
  EXPECT_NE(answer.value.get<std::string>().find("not today"), std::string::npos) << answer.value;
  EXPECT_TRUE(wait_event([](const Event& e) {
                return e.name == "agent:state" && e.payload["state"] == "failed";
              }).has_value());
  // The supervisor exists now and serves the next start.
  EXPECT_NE(state<AgentState>().runtime(), nullptr);
}

TEST_F(AgentCommandsTest, InProcessAgentsOpenASessionWithoutAProcess) {
  open_folder();
  // No agents file is written in this test: both ids are known without one.
  Answer copilot = start("p1", "copilot");
  ASSERT_TRUE(copilot.ok) << copilot.value;
  // Compared as a whole: the answer has inProcess, and it has neither the protocolVersion nor the
  // models of an agent that runs as a process.
  EXPECT_EQ(copilot.value,
            (json{{"agent", {{"name", "Copilot"}, {"version", ""}, {"vendor", "Microsoft"}}},
                  {"capabilities",
                   {{"prompt", true}, {"cancel", true}, {"thoughts", false}, {"plan", false}}},
                  {"auth", {{"state", "ok"}}},
                  {"inProcess", true}}));
  Answer claude = start("p2", "claude-api");
  ASSERT_TRUE(claude.ok);
  EXPECT_EQ(claude.value["agent"]["vendor"], "Anthropic");
  EXPECT_EQ(claude.value["capabilities"]["thoughts"], true);

  // The page runs the in-process agent's tools through the session.
  workspace.write("a.txt", "alpha");
  // The session has a sandbox and a workspace like any other, so a path relative to the opened
  // folder works although no child process exists.
  Answer read = call("agent_tool_call",
                     {{"sessionId", "p1"}, {"method", "fs/read"}, {"params", {{"path", "a.txt"}}}});
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_NE(read.value.dump().find("alpha"), std::string::npos);
}

TEST_F(AgentCommandsTest, CredentialsReachTheChildOnlyThroughItsEnvironment) {
  open_folder();
  const char* own = getenv("OSPRINE_BASE_URL");
  // Copied into a string before the variable is removed, since the pointer from getenv need not
  // stay valid after unsetenv.
  const std::optional<std::string> saved_base_url =
      own ? std::optional<std::string>(own) : std::nullopt;
  // The child would otherwise see the value of whoever runs the tests, and both checks of
  // OSPRINE_BASE_URL below would depend on it.
  unsetenv("OSPRINE_BASE_URL");
  const std::string key = "osp-key-secret", token = "osp-token-secret",
                    cookie = "osp-cookie-secret";
  state<SettingsState>().change([&](Settings& s) {
    // The blanks are there on purpose: the child must get the key without them, and so must the
    // API version below.
    s.agent_osprine_key = "  " + key + "  ";
    s.agent_osprine_token = token;
    s.agent_osprine_cookie = cookie;
    s.agent_osprine_api_version = " v2 ";
    s.agent_inference_url = "http://127.0.0.1:7";
  });
  struct Case {
    std::string id;
    bool base_url;
  };
  // An entry that takes over the answer service's id gets its address as well.
  for (const Case& c : {Case{"fake", false}, Case{"osprine", true}}) {
    SCOPED_TRACE(c.id);
    const std::string session = "env-" + c.id;
    // Both rounds run the same program with the same steps and variables. Only the id differs, so
    // the id alone decides about the address.
    write_agents_file(json::array({{{"id", c.id},
                                    {"name", "Fake"},
                                    {"command", QOR_FAKE_AGENT},
                                    {"args", {"pid", "init", "expect=shutdown", "exit=0"}},
                                    {"env", {{"OSPRINE_API_KEY", "from the file"}, {"KEPT", "1"}}},
                                    {"description", "the scripted agent"}}}));
    ASSERT_TRUE(start(session, c.id).ok);
    std::optional<long> pid = agent_pid(session);
    ASSERT_TRUE(pid.has_value());

    std::map<std::string, std::string> env;
    for (const std::string& item : proc_strings(*pid, "environ")) {
      // Split at the first equals sign only, as a value may hold more of them: "A=b=c" gives A
      // with "b=c".
      std::size_t equals = item.find('=');
      if (equals != std::string::npos) env[item.substr(0, equals)] = item.substr(equals + 1);
    }
    EXPECT_EQ(env["OSPRINE_API_KEY"], key);  // the settings' key, trimmed, over the file's
    EXPECT_EQ(env["OSPRINE_TOKEN"], token);
    EXPECT_EQ(env["OSPRINE_COOKIE"], cookie);
    EXPECT_EQ(env["OSPRINE_API_VERSION"], "v2");
    // One setting feeds two variables, so this value and the next must be equal.
    EXPECT_EQ(env["INFERENCE_URL"], "http://127.0.0.1:7");
    EXPECT_EQ(env["TEVAL_URL"], "http://127.0.0.1:7");
    EXPECT_EQ(env["KEPT"], "1");
    if (c.base_url) {
      EXPECT_EQ(env["OSPRINE_BASE_URL"], kDefaultOsprineBaseUrl);
    } else {
      // Absence is checked with count, because the subscript would add an empty entry and could
      // not tell "not set" from "set to nothing".
      EXPECT_EQ(env.count("OSPRINE_BASE_URL"), 0u);
    }

    // A process's arguments can commonly be read by other users of the machine through /proc, its
    // environment not, so the secrets may be in the one and not in the other.
    std::vector<std::string> command_line = proc_strings(*pid, "cmdline");
    ASSERT_FALSE(command_line.empty());
    for (const std::string& arg : command_line) {
      for (const std::string& secret : {key, token, cookie}) {
        EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
      }
    }
  }
  // Puts the variable back for the tests that follow. When it was not set at the beginning,
  // leaving it unset is already right.
  if (saved_base_url) setenv("OSPRINE_BASE_URL", saved_base_url->c_str(), 1);

  // Nor did any of them reach the page or the log.
  std::lock_guard guard(lock);
  for (const std::string& secret : {key, token, cookie}) {
    for (const Event& e : events) EXPECT_EQ(e.payload.dump().find(secret), std::string::npos);
    for (const auto& [level, message] : logs) EXPECT_EQ(message.find(secret), std::string::npos);
  }
}

TEST_F(AgentCommandsTest, ASecondStartOfASessionReplacesItsAgent) {
  open_folder();
  register_fake({"pid", "init", "expect=shutdown", "exit=0"});
  ASSERT_TRUE(start("r1").ok);
  std::optional<long> first = agent_pid("r1");
  ASSERT_TRUE(first.has_value());
  // Holding the pointer keeps the first supervisor alive, so a new one could not turn up at the
  // same address and make the comparison below pass by chance.
  std::shared_ptr<agent::AgentRuntime> runtime = state<AgentState>().runtime();

  ASSERT_TRUE(start("r1").ok);
  // One session, stopped once.
  started.pop_back();
  EXPECT_EQ(state<AgentState>().runtime(), runtime);  // one supervisor for the process
  // The first agent has been ended and reaped before the second start answered.
  EXPECT_EQ(kill(static_cast<pid_t>(*first), 0), -1);
  // The first id is excluded, because the first agent's line belongs to the same session and would
  // match as well.
  std::optional<long> second = agent_pid("r1", *first);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(kill(static_cast<pid_t>(*second), 0), 0);
}

TEST_F(AgentCommandsTest, AStopDuringAStartEndsTheSessionOnceItHasStarted) {
  open_folder();
  // The handshake's answer is written out here so that a pause can be put between reading the
  // request and replying to it.
  const json init = {{"protocolVersion", 1},
                     {"agent", {{"name", "Fake"}, {"version", "1"}}},
                     {"capabilities", {{"prompt", true}, {"cancel", true}}}};
  // The agent is slow to answer the handshake, so the stop is sent while the start waits.
  register_fake(
      {"expect=initialize", "sleep=200", "reply=" + init.dump(), "expect=shutdown", "exit=0"});
  // Sent without waiting, since the stop has to go out while this call is still open.
  std::future<CommandAnswer> starting = call_async("agent_start", {{"sessionId", "x1"},
                                                                   {"agentId", "fake"},
                                                                   {"autoApproveEdits", false},
                                                                   {"autoApproveCommands", false}});
  // Once the agent has read the handshake the start is surely under way, and the pause in the
  // script leaves time for the stop to arrive before it completes.
  ASSERT_TRUE(agent_received("initialize"));
  Answer stopped = call("agent_stop", {{"sessionId", "x1"}});
  EXPECT_TRUE(stopped.ok);
  Answer started_answer = settle(starting);
  // The start itself still succeeds. The stop takes effect after it and does not turn it into a
  // failure.
  EXPECT_TRUE(started_answer.ok) << started_answer.value;

  // The stop was not lost: the agent is asked to shut down and the session ends.
  EXPECT_TRUE(agent_received("shutdown"));
  EXPECT_TRUE(wait_event([](const Event& e) {
                return e.name == "agent:state" && e.payload["sessionId"] == "x1" &&
                       e.payload["state"] == "stopped";
              }).has_value());
  Answer after = call("agent_prompt", {{"sessionId", "x1"}, {"prompt", "x"}, {"context", nullptr}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value, "no such agent session");
}

TEST_F(AgentCommandsTest, ClosingTheWindowGivesEveryAgentItsShutdownBeforeTheProcessEnds) {
  open_folder();
  app.close.hooks.spawn_exit_watchdog = [] {};  // the test's own process goes on
  // One agent ends on shutdown; one ignores it and is killed once its grace has passed.
  register_fake({"pid", "init", "expect=shutdown", "exit=0"},
                json::array({{{"id", "stubborn"},
                              {"name", "Stubborn"},
                              {"command", QOR_FAKE_AGENT},
                              {"args", {"pid", "init", "drain"}},
                              {"description", "ignores shutdown"}}}));
  std::map<std::string, long> pids;
  for (const auto& [session, agent] : {std::pair{"e1", "fake"}, std::pair{"e2", "stubborn"}}) {
    // Not through start(): these sessions end here, not in the stops of the tear-down.
    Answer answer = call("agent_start", {{"sessionId", session},
                                         {"agentId", agent},
                                         {"autoApproveEdits", false},
                                         {"autoApproveCommands", false}});
    // Both agents must be running, with their process ids known, before the window is closed: the
    // ids are what the checks at the end rely on.
    ASSERT_TRUE(answer.ok) << answer.value;
    std::optional<long> pid = agent_pid(session);
    ASSERT_TRUE(pid.has_value());
    pids[session] = *pid;
  }

  EXPECT_TRUE(call("window_force_close", json::object()).ok);
  // What the program does once its event loop has ended, right before the process exits.
  app.close.finish_exit_steps();

  for (const auto& [session, pid] : pids) {
    SCOPED_TRACE(session);
    // `session` is a structured binding, which C++17 does not let a lambda capture by name, so a
    // copy with the same name is made in the capture.
    auto shutdown = wait_event([&, session = session](const Event& e) {
      std::string message = e.payload.value("message", "");
      return e.name == "agent:log" && e.payload.value("sessionId", "") == session &&
             message.rfind("recv ", 0) == 0 &&
             message.find(R"("method":"shutdown")") != std::string::npos;
    });
    // Expected of the stubborn agent too: it is killed only after it has been asked to end.
    EXPECT_TRUE(shutdown.has_value());
    // Ended and reaped: nothing is left to find its input gone when the process ends.
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
  }
}

// A supervisor that has ended, or drops what it is sent, must not leave a call unanswered or
// answered with the wrong sentence.
class FakeRuntime : public agent::AgentRuntime {
 public:
  // `accept` picks the kind of supervisor: false refuses each command as an ended one does, true
  // takes commands and never answers them.
  explicit FakeRuntime(bool accept) : accept_(accept) {}
  bool submit(agent::AgentCommand command) override {
    if (!accept_) return false;  // the command, and the reply inside it, go away here
    // Commands come in from the runtime's threads while the test's own thread calls drop_all, so
    // the list is touched only under the mutex.
    std::lock_guard guard(mutex_);
    kept_.push_back(std::move(command));
    return true;
  }
  // There is nothing to end here, so `done` is called at once. Leaving it out would keep a caller
  // waiting.
  void shut_down_all(std::function<void()> done) override { done(); }
  // Lets go of what was sent so far without answering it.
  void drop_all() {
    // Declared outside the inner block so that the commands are destroyed after the mutex has been
    // released. Destroying a command lets go of its reply, and whatever that sets off could call
    // submit again, which would lock up on a mutex still held.
    std::vector<agent::AgentCommand> dropped;
    {
      std::lock_guard guard(mutex_);
      dropped.swap(kept_);
    }
  }

 private:
  bool accept_;
  std::mutex mutex_;
  // The commands taken so far, with the replies inside them. A waiting call stays open as long as
  // its command is in here.
  std::vector<agent::AgentCommand> kept_;
};

TEST_F(AgentCommandsTest, AnEndedOrDroppingSupervisor) {
  open_folder();
  register_fake({"init"});
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "dropping" : "ended");
    auto runtime = std::make_shared<FakeRuntime>(accept);
    // Put in place before the first call, so the commands find this supervisor and agent_start
    // launches no real agent.
    state<AgentState>().replace(runtime);
    const std::string sentence =
        accept ? "agent supervisor dropped the request" : "agent supervisor is not running";
    // All three are sent without waiting, since with the accepting fake none is answered until its
    // command has been dropped.
    std::vector<std::future<CommandAnswer>> answers;
    answers.push_back(call_async("agent_start", {{"sessionId", "s"},
                                                 {"agentId", "fake"},
                                                 {"autoApproveEdits", false},
                                                 {"autoApproveCommands", false}}));
    answers.push_back(
        call_async("agent_prompt", {{"sessionId", "s"}, {"prompt", 1}, {"context", 1}}));
    answers.push_back(
        call_async("agent_tool_call", {{"sessionId", "s"}, {"method", "fs/read"}, {"params", 1}}));
    // The bodies run on the runtime and reach the fake in their own time; whatever has reached
    // it is dropped until all three are answered.
    std::vector<Answer> got;
    for (std::future<CommandAnswer>& answer : answers) {
      // Dropping once would not do, as a command may arrive after it, so the list is emptied again
      // after each wait of 5 ms. The 10000 rounds bound the wait for one answer to about 50
      // seconds.
      for (int round = 0; round < 10000 && answer.wait_for(std::chrono::milliseconds(5)) ==
                                               std::future_status::timeout;
           ++round) {
        runtime->drop_all();
      }
      // Looks at the state without waiting. Calling get on an answer that is not ready would block
      // the test for good.
      if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return;
      }
      got.push_back(parsed_answer(answer.get()));
    }
    for (const Answer& answer : got) EXPECT_FALSE(answer.ok);
    EXPECT_EQ(got[0].value, sentence);
    EXPECT_EQ(got[1].value, sentence);
    // The tool call wraps the same sentence in its JSON error, with the code of a session that is
    // gone.
    EXPECT_EQ(json::parse(got[2].value.get<std::string>()),
              (json{{"code", agent::kErrorSessionGone}, {"message", sentence}, {"data", nullptr}}));
  }
  // Takes the fake out of the state, so nothing that runs after this test's body reaches a
  // supervisor that answers nothing.
  state<AgentState>().replace(nullptr);
}

TEST(AgentEnvironment, SettingsReachTheChildTrimmed) {
  Settings settings;
  settings.agent_osprine_key = "  osp_key \t";
  settings.agent_osprine_api_version = "v1";
  // White space only, which counts as not set once trimmed, so the token from the agent's own
  // entry has to survive.
  settings.agent_osprine_token = "   ";
  settings.agent_osprine_cookie = "";
  settings.agent_osprine_openai_url = " http://127.0.0.1:1/v1 ";
  settings.agent_osprine_openai_model = "\u3000m\u3000";  // ideographic spaces are white space
  settings.agent_inference_url = "http://127.0.0.1:2";

  struct Case {
    std::string id;
    // The value OSPRINE_BASE_URL has in the program's own environment, handed in as an argument,
    // so the test need not change the real environment.
    std::optional<std::string> own_base_url;
    std::optional<std::string> base_url;  // what the child gets, nothing when not set
  };
  // Only the exact id "osprine" gets an address; a longer name or a capital letter does not. A
  // usable value of the program's own goes through with its blanks, while a blank one or one that
  // is not valid UTF-8, such as the single byte FF, gives way to the default.
  for (const Case& c : std::vector<Case>{
           {"osprine", std::nullopt, std::string(kDefaultOsprineBaseUrl)},
           {"osprine", " http://127.0.0.1:3 ", " http://127.0.0.1:3 "},  // passed unchanged
           {"osprine", "  \t", std::string(kDefaultOsprineBaseUrl)},
           {"osprine", "\xFF", std::string(kDefaultOsprineBaseUrl)},
           {"my-osprine", "http://127.0.0.1:3", std::nullopt},
           {"Osprine", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.id);
    agent::AgentSpec spec;
    spec.id = c.id;
    // One variable that a setting overrides, one that no setting knows and one whose setting is
    // blank: the three ways an entry's own value can fare.
    spec.env = {{"OSPRINE_API_KEY", "from the file"}, {"OTHER", "kept"}, {"OSPRINE_TOKEN", "t"}};
    agent_fill_env(spec, settings, c.own_base_url);
    // The full map is compared, so a variable that should not have been set fails the test too.
    std::map<std::string, std::string> expected = {{"OSPRINE_API_KEY", "osp_key"},
                                                   {"OSPRINE_API_VERSION", "v1"},
                                                   {"OSPRINE_TOKEN", "t"},  // blank setting: kept
                                                   {"OSPRINE_OPENAI_URL", "http://127.0.0.1:1/v1"},
                                                   {"OSPRINE_OPENAI_MODEL", "m"},
                                                   {"INFERENCE_URL", "http://127.0.0.1:2"},
                                                   {"TEVAL_URL", "http://127.0.0.1:2"},
                                                   {"OTHER", "kept"}};
    if (c.base_url) expected["OSPRINE_BASE_URL"] = *c.base_url;
    EXPECT_EQ(spec.env, expected);
  }

  // No inference address: neither of its two variables.
  settings.agent_inference_url = " ";
  agent::AgentSpec spec;
  agent_fill_env(spec, settings, std::nullopt);
  // Counts cannot be negative, so the sum is 0 only when both variables are absent.
  EXPECT_EQ(spec.env.count("INFERENCE_URL") + spec.env.count("TEVAL_URL"), 0u);
}

TEST(AgentFolders, FoundBesideOrAboveTheProgram) {
  TempTree tree;
  fs::path program = tree.write("build/dev/shell/qor_shell", "");
  // Neither folder has been made yet, so the search must come back empty and not with a path that
  // does not exist.
  EXPECT_EQ(agent_folder_near(program, "binaries"), std::nullopt);
  // Counted from the program's path, one step up is build/dev/shell, two build/dev, three build
  // and four the tree's root, and the match is shell/adapters below that root.
  fs::path source = tree.mkdir("shell/adapters");  // the source tree, four levels up
  EXPECT_EQ(agent_folder_near(program, "adapters"), source);
  fs::path built = tree.mkdir("build/dev/shell/binaries");  // beside the program
  EXPECT_EQ(agent_folder_near(program, "binaries"), built);
  // The folder in the source tree still exists here, so this also shows that the nearer of two
  // matches wins.
  fs::path above = tree.mkdir("build/adapters");  // three levels up comes before four
  EXPECT_EQ(agent_folder_near(program, "adapters"), above);
  // The parent of "/" is "/" again, so a search that did not stop there would never end.
  EXPECT_EQ(agent_folder_near("/qor_shell", "adapters-none"), std::nullopt);  // top reached
}

TEST(AgentLogEvent, AgentLogsAreLoggedThenEveryEventReachesThePage) {
  std::vector<std::tuple<std::string, std::string, std::string>> logged;
  std::vector<std::pair<std::string, json>> sent;
  // The sink gets views that may not outlive the call, so each text is copied into a string before
  // it is kept.
  LogSink old_log = set_log_sink(
      [&](long long, std::string_view category, LogLevel level, std::string_view message) {
        logged.emplace_back(std::string(category), std::string(log_level_name(level)),
                            std::string(message));
      });
  // The page receives its events as JSON text. Parsing it lets the comparison below work on values
  // and not on key order or spacing.
  EventEmitter old_emitter = set_event_emitter([&](std::string_view name, const std::string& text) {
    sent.emplace_back(std::string(name), json::parse(text));
    return std::optional<std::string>();
  });
  // The second payload has numbers where texts belong: it is logged with level info and an empty
  // message, yet still reaches the page as it was sent.
  const std::vector<json> payloads = {
      {{"sessionId", "s"}, {"level", "warn"}, {"message", "careful"}},
      {{"sessionId", "s"}, {"level", 3}, {"message", 4}},
      {{"sessionId", "s"}, {"level", "error"}, {"message", "broke"}},
      {{"sessionId", "s"}, {"level", "debug"}, {"message", "step"}},
      {{"sessionId", "s"}, {"level", "trace"}, {"message", "deeper"}}};
  for (const json& payload : payloads) agent_log_event("agent:log", payload);
  // An event of another name is passed on without being logged, so it adds to `sent` but not to
  // `logged`.
  agent_log_event("agent:update", {{"sessionId", "s"}});
  // Both hooks refer to locals of this test, so the old ones are put back before the first check
  // that could leave the function early.
  set_log_sink(old_log);
  set_event_emitter(old_emitter);

  EXPECT_EQ(logged, (std::vector<std::tuple<std::string, std::string, std::string>>{
                        {"agent", "warn", "careful"},
                        {"agent", "info", ""},
                        {"agent", "error", "broke"},
                        {"agent", "debug", "step"},
                        {"agent", "trace", "deeper"}}));
  // Five log events and one update.
  ASSERT_EQ(sent.size(), 6u);
  for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(sent[i].second, payloads[i]);
  EXPECT_EQ(sent[5].first, "agent:update");
}

}  // namespace
}  // namespace qor::shell
