// The answer-service agent end to end: agent_start for "osprine" runs the real adapter program
// from the binaries folder, and a prompt goes through it to the service stand-in and back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent_test_harness.h"
#include "stand_in.h"

namespace qor::shell {
namespace {

namespace stand_in = qor::osprine_adapter::testing;
using agent_testing::Answer;
using agent_testing::Event;
using nlohmann::json;

class OsprineEndToEnd : public agent_testing::AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    const char* own = getenv("OSPRINE_BASE_URL");
    saved_base_url = own ? std::optional<std::string>(own) : std::nullopt;
  }
  void TearDown() override {
    AgentSessionTest::TearDown();
    if (saved_base_url) {
      setenv("OSPRINE_BASE_URL", saved_base_url->c_str(), 1);
    } else {
      unsetenv("OSPRINE_BASE_URL");
    }
  }
  std::optional<std::string> saved_base_url;
};

TEST_F(OsprineEndToEnd, APromptIsAnsweredThroughTheAdapter) {
  const std::string key = "osp_end_to_end_key";
  stand_in::HttpStandIn service([](const stand_in::HttpSeen& request, stand_in::Connection& c) {
    if (request.target.ends_with("/ask")) {
      return c.json({{"request_id", "r1"}, {"conversation_id", "conv-1"}});
    }
    if (request.target.ends_with("/stream")) {
      c.head(200, "OK", "text/event-stream");
      c.send(stand_in::sse("answer_delta", {{"text", "The parser "}}));
      c.send(stand_in::sse("answer_delta", {{"text", "reads tokens."}}));
      return c.send(
          stand_in::sse("done", {{"answer", "The parser reads tokens."}, {"status", "answered"}}));
    }
    c.reply(404, "Not Found", "", "");
  });
  setenv("OSPRINE_BASE_URL", service.url().c_str(), 1);
  state<SettingsState>().change(
      [&](Settings& settings) { settings.agent_osprine_key = "  " + key + "  "; });
  workspace.write("src/parser.cpp", "int parse();\n");
  open_folder();

  Answer listed = call("agent_list", json::object());
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value[0]["id"], "osprine");
  ASSERT_EQ(listed.value[0]["available"], true) << listed.value[0];
  EXPECT_EQ(std::filesystem::path(listed.value[0]["command"].get<std::string>()).filename(),
            std::filesystem::path(OSPRINE_ADAPTER_BINARY).filename());

  Answer started_answer = start("o1", "osprine");
  ASSERT_TRUE(started_answer.ok) << started_answer.value;
  EXPECT_EQ(started_answer.value["agent"]["name"], "Osprine");
  EXPECT_EQ(started_answer.value["auth"]["state"], "ok");  // the key reached the adapter

  Answer answered =
      call("agent_prompt",
           {{"sessionId", "o1"},
            {"prompt", json::array({{{"type", "text"}, {"text", "How does the parser work?"}}})},
            {"context", {{"activeFile", "src/parser.cpp"}}}});
  ASSERT_TRUE(answered.ok) << answered.value;
  EXPECT_EQ(answered.value["stopReason"], "end_turn") << answered.value;

  // The answer streamed to the page as session updates of this session.
  std::string streamed;
  for (const Event& e : events_named("agent:update")) {
    EXPECT_EQ(e.payload["sessionId"], "o1");
    streamed += e.payload.dump();
  }
  EXPECT_NE(streamed.find("reads tokens."), std::string::npos) << streamed;

  // The key went to the service in its header, and nowhere else: not in an event, not in a log.
  bool asked = false;
  for (const stand_in::HttpSeen& request : service.seen()) {
    if (request.target.ends_with("/ask")) {
      asked = true;
      EXPECT_EQ(request.header("x-osprine-key"), key);
    }
  }
  EXPECT_TRUE(asked);
  std::lock_guard guard(lock);
  for (const Event& e : events) EXPECT_EQ(e.payload.dump().find(key), std::string::npos) << e.name;
  for (const auto& [level, message] : logs) EXPECT_EQ(message.find(key), std::string::npos);
}

}  // namespace
}  // namespace qor::shell
