/*
 * Pins the text format spoken with an agent: one JSON-RPC message per line, read by
 * message_from_line and written back, with its closing newline, by message_to_line. Many tests
 * walk a table of raw JSON texts and compare the outcome, or a fragment of the error text, row by
 * row. Tests that need a parsed message get it through read_ok, which reports a bad line and still
 * hands back something to inspect. Later tests cover the initialize result and the agents file,
 * where a missing optional member takes a default but a null in its place is refused.
 */
#include "qor/agent/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "qor/base/json_writer.h"

namespace qor::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A read has three outcomes: an error, success without a message (a blank line), or success with
// one. Only the last is wanted here. The checks are the non-fatal kind because the ASSERT macros
// cannot be used in a function that returns a value; on failure the caller gets an empty Message
// and its own expectations then run against that.
Message read_ok(std::string_view line) {
  auto read = message_from_line(line);
  EXPECT_TRUE(read.ok()) << read.error();
  if (!read.ok() || !read.value()) {
    ADD_FAILURE() << "no message in: " << line;
    return {};
  }
  return *read.value();
}

TEST(MessageReading, ClassifiesByMethodAndId) {
  struct Case {
    const char* line;
    MessageKind kind;
  };
  // The method decides first, then the id: a method with an id is a request, a method without one
  // a notification, and a line without a method a response, even if it has no id. A null counts as
  // absent, so "id":null next to a method gives a notification and "method":null with id 4 gives a
  // response.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"fs/read","params":{}})", MessageKind::request},
      {R"({"id":"abc","method":"fs/read"})", MessageKind::request},
      {R"({"id":null,"method":"fs/read"})", MessageKind::notification},
      {R"({"method":"session/update","params":{"a":1}})", MessageKind::notification},
      {R"({"id":3,"result":{}})", MessageKind::response},
      {R"({"result":1})", MessageKind::response},
      {R"({"method":null,"id":4})", MessageKind::response},
  };
  for (const Case& c : cases) {
    // Failures raised inside read_ok would otherwise point at the helper and not tell which row
    // was being read.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(message_kind(read_ok(c.line)), c.kind);
  }
}

TEST(MessageReading, MatchesOnlyPlainNonNegativeIntegerIds) {
  struct Case {
    const char* id;
    std::optional<std::uint64_t> matched;
  };
  // Matching goes by how the number is spelled, not by its value: 7 matches, while 7.0 and 1e2 do
  // not, though both are whole numbers. The range is that of uint64, so 18446744073709551615 is
  // the last id that matches and 18446744073709551616 gives nullopt instead of wrapping to 0. The
  // two highest values have to work because the cancel and shutdown requests use them as ids.
  const Case cases[] = {
      {"7", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551614", 18446744073709551614ULL},
      {"7.0", std::nullopt},
      {"1e2", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"12345678901234567890123", std::nullopt},
      {"-0", 0},
      {R"("7")", std::nullopt},
      {"null", std::nullopt},
      {"[7]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The id is spliced in as raw text; passing it through a JSON value first could change the
    // very spelling under test.
    Message m = read_ok(std::string(R"({"id":)") + c.id + R"(,"result":{}})");
    EXPECT_EQ(matchable_id(m), c.matched);
  }
}

TEST(MessageReading, EnvelopeDefaultsAndErrorOverResult) {
  Message plain = read_ok(R"({"id":3,"result":{"ok":true}})");
  EXPECT_EQ(plain.jsonrpc, "2.0");
  // The double braces build an object: nlohmann::json takes a list of pairs that start with a
  // string as members, so this is {"ok":true} and not an array.
  EXPECT_EQ(plain.result, nlohmann::json({{"ok", true}}));
  EXPECT_FALSE(plain.error);

  // An error must come through even when a result stands beside it on the same line.
  Message both = read_ok(R"({"id":3,"result":{"x":1},"error":{"code":-5,"message":"no"}})");
  // Has to be fatal, since the next lines dereference the optional error.
  ASSERT_TRUE(both.error);
  EXPECT_EQ(both.error->code, -5);
  EXPECT_EQ(both.error->message, "no");
  EXPECT_FALSE(both.error->data);

  // A version other than 2.0 is kept as sent, not refused. The null members read as absent, so one
  // expectation over the four optionals is enough: a single one that was set would make it fail. A
  // null jsonrpc is different and fails the line, as a later table shows.
  Message nulls =
      read_ok(R"({"jsonrpc":"1.0","id":null,"params":null,"result":null,"error":null})");
  EXPECT_EQ(nulls.jsonrpc, "1.0");
  EXPECT_FALSE(nulls.id || nulls.params || nulls.result || nulls.error);

  Message data = read_ok(R"({"id":1,"error":{"code":-32001,"message":"m","data":{"hint":"h"}}})");
  EXPECT_EQ(data.error->data, nlohmann::json({{"hint", "h"}}));
}

TEST(MessageReading, BlankLinesAreSkippedAndLineEndsIgnored) {
  // Blank means Unicode white space, not just the ASCII kind, so a check on single bytes would
  // miss the last entry. The result is a success with no message, which lets a caller skip the
  // line without reporting an error.
  for (const char* blank : {"", "   ", " \t \r", "\xE2\x80\x83"}) {  // U+2003 EM SPACE
    auto read = message_from_line(blank);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_FALSE(read.value()) << "'" << blank << "'";
  }
  // The carriage return is what remains of a CRLF line end after splitting at the newline.
  EXPECT_EQ(read_ok("  {\"id\":2,\"result\":1}\r").result, nlohmann::json(1));
}

TEST(MessageReading, NonProtocolLinesFailWithTheReadersDescription) {
  struct Case {
    const char* line;
    const char* message_part;
  };
  // Two objects on one line fail as a whole; the first is not taken on its own. The code of an
  // error must fit int32, so 2147483648, one past the maximum, is refused, and so is 1.5. An empty
  // error object names code as missing, which shows it is checked before message. The last row is
  // an ordinary literal because a raw string would keep \xff as four characters instead of one
  // invalid byte.
  const Case cases[] = {
      {R"({"id":1,"result":1}{"id":2,"result":2})", "trailing characters"},
      {R"({"id":1,"result":1},)", "trailing characters"},
      {R"("just text")", "expected struct Message"},
      {"42", "expected struct Message"},
      {"hello world", "line 1 column"},
      {R"({"jsonrpc":null,"id":1})", "invalid type: null"},
      {R"({"method":5})", "invalid type: integer `5`"},
      {R"({"id":1,"id":2})", "duplicate field `id`"},
      {R"({"id":1,"error":{"code":1.5,"message":"m"}})", "floating point `1.5`"},
      {R"({"id":1,"error":{"code":2147483648,"message":"m"}})", "integer `2147483648`"},
      {R"({"id":1,"error":{"message":"m"}})", "missing field `code`"},
      {R"({"id":1,"error":{}})", "missing field `code`"},
      {R"({"id":1,"error":{"code":1}})", "missing field `message`"},
      {"{\"method\":\"x\xff\"}", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto read = message_from_line(c.line);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), HasSubstr(c.message_part));
  }
}

TEST(MessageReading, DeepNestingFailsItsLine) {
  // The object adds one level to the arrays, so this line is 130 levels deep and the accepted one
  // below is 101. The limit may lie anywhere between; the test does not fix its exact value. What
  // matters is that too much depth ends as a normal read error.
  std::string deep = R"({"id":1,"result":)" + std::string(129, '[') + std::string(129, ']') + "}";
  EXPECT_FALSE(message_from_line(deep).ok());
  std::string fine = R"({"id":1,"result":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(message_from_line(fine).ok());
}

TEST(MessageWriting, WritesMembersInEnvelopeOrderOnOneLine) {
  // The cancel id is the largest uint64, which a double or a signed integer could not hold
  // exactly. The line break inside sessionId must come out as the two characters \n, because a raw
  // one would split the message in two.
  Message request =
      rpc_message_new(kCancelRequestId, "session/cancel", nlohmann::json{{"sessionId", "s\n1"}});
  EXPECT_EQ(message_to_line(request),
            "{\"jsonrpc\":\"2.0\",\"id\":18446744073709551615,\"method\":\"session/cancel\","
            "\"params\":{\"sessionId\":\"s\\n1\"}}\n");
  // Empty params are still written as {}, whereas nullopt in the next check leaves the member out
  // altogether.
  EXPECT_EQ(
      message_to_line(rpc_message_new(kShutdownRequestId, "shutdown", nlohmann::json::object())),
      "{\"jsonrpc\":\"2.0\",\"id\":18446744073709551614,\"method\":\"shutdown\","
      "\"params\":{}}\n");
  EXPECT_EQ(message_to_line(rpc_message_new(2, "x", std::nullopt)),
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"x\"}\n");

  // Generic params come out in ascending order of name.
  Message init = rpc_message_new(
      1, "initialize", nlohmann::json{{"sessionId", "a"}, {"client", 1}, {"protocolVersion", 1}});
  EXPECT_EQ(message_to_line(init),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"client\":1,"
            "\"protocolVersion\":1,\"sessionId\":\"a\"}}\n");

  RpcError error{kErrorOutsideWorkspace, "outside", nlohmann::json{{"hint", "stay in"}}};
  EXPECT_EQ(message_to_line(rpc_error_response_new(MessageId("req-1"), error)),
            "{\"jsonrpc\":\"2.0\",\"id\":\"req-1\",\"error\":{\"code\":-32001,\"message\":"
            "\"outside\",\"data\":{\"hint\":\"stay in\"}}}\n");
  // A null result is written, not dropped: without it the line would carry neither result nor
  // error. The reader goes the other way and treats a null result as absent, so such a response
  // does not come back identical.
  EXPECT_EQ(message_to_line(rpc_response_new(MessageId(7), nullptr)),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":null}\n");
}

TEST(MessageWriting, LinesReadBackAsTheSameMessage) {
  Message original =
      rpc_message_new(5, "session/prompt", nlohmann::json{{"prompt", "ünï\ncode"}, {"n", -3}});
  std::string line = message_to_line(original);
  // The first newline must also be the last character. That proves the one inside the prompt was
  // escaped, which a reader that splits its input at newlines depends on.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  // The view points into line, which stays alive and unchanged for as long as it is read.
  Message back = read_ok(std::string_view(line).substr(0, line.size() - 1));
  EXPECT_EQ(back.id, original.id);
  EXPECT_EQ(back.method, original.method);
  EXPECT_EQ(back.params, original.params);
  EXPECT_EQ(matchable_id(back), 5u);
}

TEST(HostErrorCodes, CarryTheWireValuesAgentsMatchOn) {
  // Agents tell refusals apart by these numbers alone; the rest of the code names them.
  const std::pair<std::int32_t, std::int32_t> codes[] = {{kErrorOutsideWorkspace, -32001},
                                                         {kErrorRefused, -32002},
                                                         {kErrorBadParams, -32003},
                                                         {kErrorUnsupported, -32005},
                                                         {kErrorSessionGone, -32006}};
  // The right-hand numbers are spelled out on purpose: a test that used the constants on both
  // sides would still pass after one of them changed.
  for (const auto& [named, wire] : codes) EXPECT_EQ(named, wire);
}

TEST(MessageWriting, AnswersCarryTheRequestsIdAsTheAgentWroteIt) {
  struct Case {
    const char* id;
    const char* echoed;
  };
  // An agent finds its request by the id it sent, so numbers keep their exact text: 23 digits
  // would lose precision as a double, and 7.0 or 1E2 must not turn into 7 or 100. Objects keep
  // only their value, not their layout: {"b":1, "a":[2]} comes back without the space and with its
  // names sorted.
  const Case cases[] = {
      {"12345678901234567890123", "12345678901234567890123"},
      {"-12345678901234567890123", "-12345678901234567890123"},
      {"18446744073709551615", "18446744073709551615"},
      {"7.0", "7.0"},
      {"1E2", "1E2"},
      {"-3", "-3"},
      {R"("req-1")", R"("req-1")"},
      {R"({"b":1, "a":[2]})", R"({"a":[2],"b":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Message request = read_ok(std::string(R"({"id":)") + c.id + R"(,"method":"fs/read"})");
    ASSERT_TRUE(request.id);
    EXPECT_EQ(message_to_line(rpc_response_new(*request.id, nullptr)),
              std::string(R"({"jsonrpc":"2.0","id":)") + c.echoed + R"(,"result":null})" + "\n");
  }
}

TEST(RpcErrorText, IsMessageAndCodeInParentheses) {
  EXPECT_EQ(rpc_error_text(rpc_error_new(-32602, "bad params")), "bad params (-32602)");
}

TEST(InitializeResultReading, DefaultsAndFailures) {
  // The agent's name is the one member that cannot be left out; everything else here falls back to
  // a default.
  auto minimal = initialize_result_from_value(nlohmann::json::parse(R"({"agent":{"name":"A"}})"));
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_EQ(minimal->protocol_version, 0u);
  EXPECT_EQ(minimal->agent.name, "A");
  EXPECT_EQ(minimal->agent.version, "");
  EXPECT_EQ(minimal->agent.vendor, "");
  // Comparing the serialized form checks the five flags at once, and a flag added to that output
  // later fails here until its default is stated.
  EXPECT_EQ(serialize_agent_capabilities(minimal->capabilities),
            nlohmann::json::parse(
                R"({"cancel":false,"plan":false,"prompt":false,"resume":false,"thoughts":false})"));
  EXPECT_EQ(serialize_auth_state(minimal->auth), nlohmann::json({{"state", "ok"}}));
  EXPECT_TRUE(minimal->models.empty());

  // Entries of models may be any JSON value: an object, a string and a number are all kept, giving
  // three. A capability that is not listed stays false even when others are set.
  auto full = initialize_result_from_value(nlohmann::json::parse(
      R"({"protocolVersion":1,"agent":{"name":"A","version":"2","vendor":"V"},
          "capabilities":{"prompt":true,"plan":true},"auth":{"state":"signed-out","hint":"log in"},
          "models":[{"id":"m"},"x",3]})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->protocol_version, 1u);
  EXPECT_EQ(serialize_agent_info(full->agent),
            nlohmann::json({{"name", "A"}, {"version", "2"}, {"vendor", "V"}}));
  EXPECT_TRUE(full->capabilities.prompt && full->capabilities.plan);
  EXPECT_FALSE(full->capabilities.cancel);
  EXPECT_EQ(serialize_auth_state(full->auth),
            nlohmann::json({{"state", "signed-out"}, {"hint", "log in"}}));
  EXPECT_EQ(full->models.size(), 3u);

  struct Failure {
    const char* json;
    const char* message_part;
  };
  // Absent and null differ: without models the list is empty, but "models":null is an error, and
  // the same goes for auth. The protocol version is an unsigned 32-bit number, so -1 and
  // 4294967296, which is 2 to the power 32, are both refused.
  const Failure failures[] = {
      {R"({})", "missing field `agent`"},
      {R"({"agent":{"name":"A"},"models":null})", "invalid type: null"},
      {R"({"agent":{"name":"A"},"models":{}})", "invalid type: map"},
      {R"({"agent":{"name":"A"},"protocolVersion":-1})", "integer `-1`"},
      {R"({"agent":{"name":"A"},"protocolVersion":1.5})", "floating point"},
      {R"({"agent":{"name":"A"},"protocolVersion":4294967296})", "integer `4294967296`"},
      {R"({"agent":{"name":"A"},"auth":null})", "invalid type: null"},
      {R"({"agent":{"version":"1"}})", "missing field `name`"},
      {R"("x")", "expected struct InitializeResult"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.json);
    // The texts must be valid JSON, because parse throws on a syntax error before the reader under
    // test is reached.
    auto read = initialize_result_from_value(nlohmann::json::parse(f.json));
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), HasSubstr(f.message_part));
  }
}

TEST(AgentsFileReading, EntriesDefaultsAndRefusals) {
  // Unknown members such as "other" are ignored. A name repeated in env is allowed and the later
  // value wins, so K ends up as "2", unlike a repeated id in a message, which is an error.
  auto file = agents_file_from_str(R"({"other":1,"agents":[
      {"id":"a","name":"Agent A","command":"/bin/a","available":true},
      {"id":"b","name":"B","command":"b","args":["-x","y"],"env":{"K":"1","K":"2"},
       "description":"d"}]})");
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file->size(), 2u);
  const AgentSpec& a = file.value()[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_TRUE(a.args.empty());
  EXPECT_TRUE(a.env.empty());
  EXPECT_EQ(a.description, "");
  EXPECT_TRUE(a.available);
  const AgentSpec& b = file.value()[1];
  EXPECT_EQ(b.args, (std::vector<std::string>{"-x", "y"}));
  EXPECT_EQ(b.env.at("K"), "2");
  EXPECT_FALSE(b.available);

  // The record may also be written as an array with its fields by position, so [[]] is a file
  // whose first field, agents, is an empty list. That explains the first failure below: in
  // [{"id":"a",...}] the map stands where that list is expected.
  for (const char* empty : {"{}", R"({"agents":[]})", R"([[]])"}) {
    auto read = agents_file_from_str(empty);
    ASSERT_TRUE(read.ok()) << empty << ": " << read.error();
    EXPECT_TRUE(read->empty());
  }

  struct Failure {
    const char* text;
    const char* message_part;
  };
  // One bad entry refuses the whole file: the fourth row has a complete first agent and still
  // fails because the second lacks a command.
  const Failure failures[] = {
      {R"([{"id":"a","name":"A","command":"c"}])", "invalid type: map"},
      {R"({"agents":[{"name":"A"}]})", "missing field `id`"},
      {R"({"agents":[{"id":"a","command":"c"}]})", "missing field `name`"},
      {R"({"agents":[{"id":"a","name":"A","command":"c"},{"id":"b","name":"B"}]})",
       "missing field `command`"},
      {R"({"agents":[{"id":"a","name":"A","command":"c","args":null}]})", "invalid type: null"},
      {R"({"agents":[{"id":"a","name":"A","command":"c","env":{"K":1}}]})", "integer `1`"},
      {R"({"agents":null})", "invalid type: null"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.text);
    auto read = agents_file_from_str(f.text);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), HasSubstr(f.message_part));
  }
}

TEST(AgentSpecWriting, SevenMembersInRecordOrder) {
  // Filled by position, so reordering the fields of AgentSpec breaks this line as well as the
  // expected text. The comparison is on text because comparing parsed objects would not notice a
  // changed member order.
  AgentSpec spec{"x", "X", "/bin/x", {"a"}, {{"K", "v"}}, "desc", true};
  base::JsonWriter w;
  write_agent_spec(w, spec);
  EXPECT_EQ(w.text(), R"({"id":"x","name":"X","command":"/bin/x","args":["a"],"env":{"K":"v"},)"
                      R"("description":"desc","available":true})");
}

}  // namespace
}  // namespace qor::agent
