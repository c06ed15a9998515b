/*
 * Feeds lines of agent output to a router and checks where each one lands: in the slot of a
 * waiting request, in the event callback or in the callback for requests the agent makes. The
 * fixture owns the io_context, the pending table and the record that both callbacks write to, so a
 * test registers slots, passes lines in and then reads table and record back. Answers are fetched
 * by running the io_context on the test's own thread. Separate tests without the fixture cover
 * splitting a byte stream into lines and building prompt parameters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent_session.h"
#include "qor/agent/protocol.h"

namespace qor::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Recorded {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<std::string, nlohmann::json>> served;  // method, id
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : router_(
            "s1",
            [this](std::string name, nlohmann::json payload) {
              seen_.events.emplace_back(std::move(name), std::move(payload));
            },
            pending_,
            [this](std::string method, nlohmann::json, MessageId id) {
              // The id arrives as JSON text, so parsing it keeps its type: 5 is recorded as a
              // number and "req-a" as a string.
              seen_.served.emplace_back(std::move(method), nlohmann::json::parse(id.json));
            }) {}

  std::shared_ptr<AnswerSlot> waiting(std::uint64_t id) {
    auto slot = std::make_shared<AnswerSlot>(io_.get_executor());
    pending_.insert(id, slot);
    return slot;
  }
  // The answer a delivered slot holds (only call it for a slot that was answered).
  AgentAnswer taken(const std::shared_ptr<AnswerSlot>& slot) {
    auto future = asio::co_spawn(io_, slot->wait(), asio::use_future);
    io_.run();
    // run() leaves the context stopped once it is out of work; without restart() a second call in
    // the same test would run nothing and future.get() would block.
    io_.restart();
    return future.get().value();
  }

  asio::io_context io_;
  PendingTable pending_;
  Recorded seen_;
  // Declared last because its constructor takes pending_ and its callbacks write to seen_: members
  // are built in declaration order and destroyed in reverse, so both outlive the router.
  AgentLineRouter router_;
};

TEST_F(RouterTest, ResponsesReachOnlyTheRequestWithTheirPlainIntegerId) {
  struct Case {
    const char* line;
    bool answered;
    nlohmann::json result;  // when answered with a value
    const char* error;      // when answered with an error
  };
  // A response with neither result nor error counts as a null result, and an error wins over a
  // result beside it. The id must be written as a plain integer: 7.0 and 7e0 equal 7 in value but
  // leave the request waiting, as does the string "7".
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", true, nlohmann::json::object(), nullptr},
      {R"({"id":7})", true, nullptr, nullptr},
      {R"({"id":7,"result":{"x":1},"error":{"code":-1,"message":"no"}})", true, {}, "no"},
      {R"(  {"id":7,"result":3}  )", true, 3, nullptr},
      {R"({"id":"7","result":1})", false, {}, nullptr},
      {R"({"id":7.0,"result":1})", false, {}, nullptr},
      {R"({"id":7e0,"result":1})", false, {}, nullptr},
      {R"({"id":-7,"result":1})", false, {}, nullptr},
      {R"({"id":8,"result":1})", false, {}, nullptr},
      {R"({"result":1})", false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto slot = waiting(7);
    router_.handle_line(c.line);
    // Answering takes the entry out of the table, so its size shows whether the line matched.
    EXPECT_EQ(pending_.size(), c.answered ? 0u : 1u);
    if (c.answered) {
      AgentAnswer answer = taken(slot);
      if (c.error) {
        ASSERT_TRUE(std::holds_alternative<RpcError>(answer));
        EXPECT_EQ(std::get<RpcError>(answer).message, c.error);
      } else {
        ASSERT_TRUE(std::holds_alternative<nlohmann::json>(answer));
        EXPECT_EQ(std::get<nlohmann::json>(answer), c.result);
      }
    }
    // Removes the slot that an unmatched line left behind, so the next case can register id 7
    // afresh; after a match the id is already gone.
    pending_.erase(7);
  }
  EXPECT_TRUE(seen_.events.empty());
  EXPECT_TRUE(seen_.served.empty());
}

TEST_F(RouterTest, SecondAnswersAndAnswersToTheFixedIdsAreDroppedSilently) {
  auto slot = waiting(3);
  router_.handle_line(R"({"id":3,"result":"first"})");
  // The first answer emptied the table, so this one finds no request under id 3 and cannot
  // overwrite "first".
  router_.handle_line(R"({"id":3,"result":"second"})");
  // This id and the next are 2^64-1 and 2^64-2, the two largest values a std::uint64_t can hold.
  // No slot waits for them here, and they must not be logged either.
  router_.handle_line(R"({"id":18446744073709551615,"result":{}})");
  router_.handle_line(R"({"id":18446744073709551614,"error":{"code":1,"message":"m"}})");
  EXPECT_EQ(std::get<nlohmann::json>(taken(slot)), "first");
  EXPECT_TRUE(seen_.events.empty());
}

TEST_F(RouterTest, NotificationsRequestsAndNonProtocolLines) {
  router_.handle_line(" \t ");
  router_.handle_line(R"({"method":"session/update","params":{"sessionId":"s1","text":"hi"}})");
  router_.handle_line(R"({"method":"session/update","params":{"sessionId":"s1"}})");
  // A null id makes this a notification, so it ends up as a warning and not among the served
  // requests.
  router_.handle_line(R"({"method":"fs/read","id":null,"params":{}})");
  // With an id present even session/update is a request, and it is served without the session
  // check that its empty params would fail as a notification.
  router_.handle_line(R"({"method":"session/update","id":5,"params":{}})");
  router_.handle_line(R"({"method":"fs/read","id":"req-a"})");
  router_.handle_line("  hello there  ");
  // The byte 0xFF never occurs in valid UTF-8, so this line is reported as an error, with U+FFFD
  // (EF BF BD) in the logged text in place of the bad byte.
  router_.handle_line("{\"method\":\"session/update\",\"params\":\"\xff\"}");

  // Of the eight lines, the blank one leaves no trace, two are served and five become events.
  ASSERT_EQ(seen_.events.size(), 5u);
  EXPECT_EQ(seen_.events[0],
            (std::pair<std::string, nlohmann::json>(
                "agent:update", nlohmann::json{{"sessionId", "s1"}, {"text", "hi"}})));
  EXPECT_EQ(seen_.events[1], (std::pair<std::string, nlohmann::json>(
                                 "agent:update", nlohmann::json{{"sessionId", "s1"}})));
  EXPECT_EQ(seen_.events[2].second,
            nlohmann::json({{"sessionId", "s1"},
                            {"level", "warn"},
                            {"message", "ignoring unknown notification: fs/read"}}));
  const nlohmann::json& text = seen_.events[3].second;
  EXPECT_EQ(text["level"], "error");
  EXPECT_THAT(text["message"].get<std::string>(),
              ::testing::StartsWith("non-protocol line on stdout ("));
  EXPECT_THAT(text["message"].get<std::string>(), ::testing::EndsWith("): hello there"));
  const nlohmann::json& bad_bytes = seen_.events[4].second;
  EXPECT_EQ(bad_bytes["level"], "error");
  EXPECT_THAT(bad_bytes["message"].get<std::string>(), HasSubstr("not valid UTF-8"));
  EXPECT_THAT(bad_bytes["message"].get<std::string>(), HasSubstr("\xEF\xBF\xBD"));

  EXPECT_THAT(seen_.served,
              ElementsAre(std::pair<std::string, nlohmann::json>("session/update", 5),
                          std::pair<std::string, nlohmann::json>("fs/read", "req-a")));
}

TEST_F(RouterTest, AnAgentSpeaksOnlyForItsOwnSession) {
  struct Case {
    const char* params;
    const char* named;
  };
  // The second column is the sessionId as JSON text, hence the quotes in "s2", or none when params
  // is no object or lacks the member. The comparison is exact: "S1" differs in case, and an array
  // holding "s1" is not the string.
  const Case foreign[] = {
      {R"({"sessionId":"s2","update":{"text":"not yours"}})", R"("s2")"},
      {R"({"sessionId":"S1"})", R"("S1")"},
      {R"({"sessionId":["s1"]})", R"(["s1"])"},
      {R"({"update":{}})", "none"},
      {R"(["s1"])", "none"},
      {"null", "none"},
  };
  for (const Case& c : foreign) {
    SCOPED_TRACE(c.params);
    seen_.events.clear();
    router_.handle_line(std::string(R"({"method":"session/update","params":)") + c.params + "}");
    ASSERT_EQ(seen_.events.size(), 1u);
    EXPECT_EQ(seen_.events[0].first, "agent:log");
    EXPECT_EQ(seen_.events[0].second,
              nlohmann::json({{"sessionId", "s1"},
                              {"level", "warn"},
                              {"message", std::string("ignoring session/update for a session this "
                                                      "agent does not own: ") +
                                              c.named}}));
  }
  // After the refusals, an update for the router's own session still gets through.
  seen_.events.clear();
  router_.handle_line(R"({"method":"session/update","params":{"sessionId":"s1","n":1}})");
  ASSERT_EQ(seen_.events.size(), 1u);
  EXPECT_EQ(seen_.events[0].first, "agent:update");
}

TEST_F(RouterTest, TheEndAnswersEveryWaiterThatTheAgentExited) {
  auto a = waiting(1);
  auto b = waiting(2);
  router_.handle_end();
  // The table is already empty before any waiter has run; the slots keep their answers until
  // taken() collects them.
  EXPECT_EQ(pending_.size(), 0u);
  for (const auto& slot : {a, b}) {
    AgentAnswer answer = taken(slot);
    ASSERT_TRUE(std::holds_alternative<RpcError>(answer));
    EXPECT_EQ(std::get<RpcError>(answer).code, kErrorSessionGone);
    EXPECT_EQ(std::get<RpcError>(answer).message, "the agent exited");
  }
}

TEST(LineSplitter, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto add = [&](std::string_view line) { lines.emplace_back(line); };
  splitter.feed("a\r\nb", add);
  // The held "b" joins "c" to give "bc", and the empty line is kept. "\r\r\n" loses just one
  // carriage return, leaving "\r", while "last\r" stays buffered until finish(), which strips its
  // carriage return too.
  splitter.feed("c\n\n\r\r\nlast\r", add);
  splitter.finish(add);
  EXPECT_THAT(lines, ElementsAre("a", "bc", "", "\r", "last"));
}

TEST(PromptParams, OptionsAddMembersButNeverReplaceTheSessionsOwn) {
  Guardrails guardrails;
  guardrails.ask_remote = false;
  // The sessionId, prompt and guardrails given here lose to the session's own values. A string of
  // only whitespace is dropped, but " m " keeps its padding, and 0, false and null pass through as
  // real values.
  nlohmann::json options = {{"sessionId", "evil"}, {"guardrails", false}, {"prompt", "x"},
                            {"blank", " \t "},     {"padded", " m "},     {"n", 0},
                            {"flag", false},       {"none", nullptr},     {"list", {1}}};
  nlohmann::json params = prompt_params("s1", "hello", {{"files", 1}}, options, guardrails);
  EXPECT_EQ(params, nlohmann::json({{"sessionId", "s1"},
                                    {"prompt", "hello"},
                                    {"context", {{"files", 1}}},
                                    {"padded", " m "},
                                    {"n", 0},
                                    {"flag", false},
                                    {"none", nullptr},
                                    {"list", {1}},
                                    {"guardrails", guardrails_to_value(guardrails)}}));
  // Options that are not a JSON object add no members, leaving sessionId, prompt, context and
  // guardrails; the null context still counts as a member.
  for (const nlohmann::json& ignored :
       {nlohmann::json(), nlohmann::json("text"), nlohmann::json({1})}) {
    EXPECT_EQ(prompt_params("s1", "p", nullptr, ignored, guardrails).size(), 4u);
  }
}

}  // namespace
}  // namespace qor::agent
