// The adapter's text rules, checked directly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal.h"

namespace qor::osprine_adapter {
namespace {

// Pins down the adapter's helpers with literal inputs and expected outputs; neither a host nor the
// service is contacted. The cases cover addresses, clipping and mentions, usage and error texts,
// trace labels and verdicts, and the handling of streams that arrive in pieces. Most tests share
// nothing, but this first one changes the process environment and restores the unset state at its
// end. Stream helpers are fed the same text split at awkward points, since what they return must
// not depend on where a read ended.
TEST(AdapterAddresses, EndpointAndBaseUrls) {
  const std::string r = "http://h:1";
  for (const std::string& base : {r, r + "/", r + "/v1", " " + r + "/v1/ "}) {
    EXPECT_EQ(openai_endpoint_url(base), r + "/v1/chat/completions") << base;
  }
  // A path before the version is kept, and all slashes at the end are dropped.
  EXPECT_EQ(openai_endpoint_url(r + "/openai/v1//"), r + "/openai/v1/chat/completions");
  // The version is matched by case, so "/V1" is taken as an ordinary path and gets its own "/v1".
  EXPECT_EQ(openai_endpoint_url(r + "/V1"), r + "/V1/v1/chat/completions");
  // The setting is a base address; a full endpoint is not recognised and is extended like any
  // other path.
  EXPECT_EQ(openai_endpoint_url(r + "/v1/chat/completions"),
            r + "/v1/chat/completions/v1/chat/completions");

  setenv("OSPRINE_BASE_URL", " https://a.example/// ", 1);
  EXPECT_EQ(adapter_base_url(" /v2/ ", "/ask"), "https://a.example/api/v2/ask");
  // A version that is nothing but slashes leaves no empty segment behind, and "unversioned" below
  // leaves out the segment too.
  EXPECT_EQ(adapter_base_url("/", "ask"), "https://a.example/api/ask");
  EXPECT_EQ(adapter_base_url("unversioned", "requests/x"), "https://a.example/api/requests/x");
  // A blank value counts as unset and gives the default address, of which just the scheme is
  // checked. That this second value takes effect shows the variable is read on each call.
  setenv("OSPRINE_BASE_URL", "  ", 1);
  EXPECT_THAT(adapter_base_url("v1", "ask"), ::testing::StartsWith("https://"));
  unsetenv("OSPRINE_BASE_URL");
}

TEST(AdapterText, ClipFileKeepsWholeLines) {
  // Text that exactly fills the budget comes back whole, without the marker.
  EXPECT_EQ(adapter_clip_file("abc\n", 4), "abc\n");
  // Line ends are made "\n" first, which leaves 8 bytes. The two lines that fit take 6, and the
  // marker is added on top of the budget.
  EXPECT_EQ(adapter_clip_file("ab\r\ncd\nef", 6), "ab\ncd\n… (file continues; not shown)");
  // The first line alone is too long, so no part of it is kept.
  EXPECT_EQ(adapter_clip_file("abcdefgh\nx", 5), "… (file continues; not shown)");
}

// The first three entries are one file once blanks, "./" and backslashes are dealt with.
// "ok..name" stays because its dots are part of a name and not a parent step.
TEST(AdapterText, MentionsAreNormalisedAndCapped) {
  Json mentions = {" ./a/b.txt ", "a\\b.txt", "a/b.txt", 7,        "",        "/etc/x",
                   "C:\\x",       "x/../y",   "..",      "s3://b", "ok..name"};
  EXPECT_EQ(adapter_normalise_mentions(mentions),
            (std::vector<std::string>{"a/b.txt", "ok..name"}));
  Json many = Json::array();
  // One more than the limit of 12.
  for (int i = 0; i < 13; ++i) many.push_back("f" + std::to_string(i));
  EXPECT_EQ(adapter_normalise_mentions(many).size(), 12u);
  EXPECT_TRUE(adapter_normalise_mentions("a").empty());
}

TEST(AdapterText, UsageUpdates) {
  // Numbers may come as text and lose their fraction, 12.7 becoming 12; a negative count becomes
  // 0.
  EXPECT_EQ(adapter_usage(Json{{"prompt_tokens", " 12.7 "}, {"completion_tokens", -3}}),
            (Json{{"inputTokens", 12}, {"llmCalls", 1}, {"outputTokens", 0}, {"type", "usage"}}));
  // Too large for 64 bits, so it is held at the maximum instead of being converted out of range.
  EXPECT_EQ(adapter_usage(Json{{"completion_tokens", 1e30}})->at("outputTokens"),
            std::numeric_limits<std::uint64_t>::max());
  // Infinite credits turn into null, and without a token count there is no llmCalls member either.
  EXPECT_EQ(adapter_usage(Json{{"model", "m"}, {"credits", "inf"}}),
            (Json{{"credits", nullptr}, {"model", "m"}, {"type", "usage"}}));
  // An empty model and null credits leave nothing to report, so there is no update at all.
  EXPECT_FALSE(adapter_usage(Json{{"model", ""}, {"credits", nullptr}}));
  EXPECT_FALSE(adapter_usage(Json::array()));
}

TEST(AdapterText, ErrorSentencesQuoteAtMostThreeHundredCharacters) {
  // Exactly at the limit, so it is quoted without an ellipsis.
  std::string exact(300, 'e');
  EXPECT_EQ(adapter_describe_http_error(500, exact),
            "Osprine answered 500 Internal Server Error — " + exact);
  std::string accents;
  // Each "é" is two bytes, so 300 characters are 600 bytes: the limit counts characters and does
  // not cut one in half.
  for (int i = 0; i < 301; ++i) accents += "é";
  EXPECT_EQ(openai_body_error(Json{{"error", {{"code", "c"}, {"message", accents}}}}),
            "Osprine answered 200 with an error (c): " + accents.substr(0, 600) + "…");
  EXPECT_EQ(openai_body_error(Json{{"error", "plain"}}),
            "Osprine answered 200 with an error: plain");
  EXPECT_EQ(openai_body_error(Json{{"error", 5}}),
            "Osprine answered 200 with an error: no message");
  // A null error is no error, whereas the 5 above is one without a message.
  EXPECT_FALSE(openai_body_error(Json{{"error", nullptr}}));
}

TEST(AdapterText, HistoryCapKeepsTheNewest) {
  std::vector<ChatMessage> history = {{"user", std::string(10000, 'a')},
                                      {"assistant", std::string(10000, 'b')},
                                      {"user", std::string(5000, 'c')}};
  // Together the three hold 25000 characters and the newest two 15000, so the oldest goes.
  EXPECT_EQ(openai_history_cap(history).size(), 2u);
  // The newest message is kept even when it is over the limit by itself.
  EXPECT_EQ(openai_history_cap({{"user", std::string(30000, 'x')}}).size(), 1u);
}

TEST(AdapterText, ChunkContent) {
  // The space after "data:" is optional. One before it, as in the first case below, means the line
  // is no data line.
  EXPECT_EQ(openai_chunk_content(R"(data:{"choices":[{"delta":{"content":"x"}}]})"), "x");
  for (const char* line : {R"( data: {"choices":[{"delta":{"content":"x"}}]})",
                           R"(data: {"choices":[{"delta":{"content":""}}]})", "data: [DONE]",
                           "event: x", R"(data: {"choices":[]})"}) {
    EXPECT_FALSE(openai_chunk_content(line)) << line;
  }
}

// The name comes from the first usable text, so a numeric `label` gives way to `kind`. From
// `turns` only non-negative integers are kept: 1, 3, -1, 1.5 becomes "turns 1, 3". A blank
// `detail` still keeps `message` from being used.
TEST(AdapterRun, StepLabels) {
  struct Case {
    Json entry;
    std::optional<std::string> label;
  } cases[] = {
      {{{"step", "plan"}, {"detail", "picked 3 files"}}, "plan — picked 3 files"},
      {{{"name", "match"}}, "match"},
      {{{"label", 1},
        {"kind", "judge"},
        {"detail", {{"satisfied", false}, {"reason", "too vague "}}}},
       "judge — too vague ; not satisfied"},
      {{{"step", "s"}, {"detail", {{"turns", {2}}}}}, "s — turn 2"},
      {{{"step", "s"}, {"detail", {{"turns", {1, 3, -1, 1.5}}, {"success", false}}}},
       "s — turns 1, 3; failed"},
      {{{"step", "s"}, {"detail", {{"turns", {-1}}, {"standalone", " alone "}}}}, "s — as: alone"},
      {{{"step", "s"}, {"detail", " "}, {"message", "not looked at"}}, "s"},
      {{{"label", 3}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(adapter_step_label(c.entry), c.label) << c.entry.dump();
}

TEST(AdapterRun, VerdictsMerge) {
  // The second rejection has no reason and the third entry no verdict, yet the reason from the
  // first must survive, trimmed.
  Json run = {{"trace",
               {{{"detail", {{"satisfied", false}, {"reason", " too vague "}}}},
                {{"detail", {{"satisfied", false}}}},
                {{"detail", "no verdict"}}}}};
  auto verdict = adapter_run_verdict(run);
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(verdict->satisfied);
  EXPECT_EQ(verdict->reason, "too vague");
  // A satisfied verdict merged in second overrides the earlier rejection.
  EXPECT_TRUE(adapter_merge_verdict(verdict, JudgeVerdict{true, ""}).satisfied);
  EXPECT_FALSE(adapter_run_verdict(Json{{"trace", Json::array()}}));
}

// Text that opens with a brace or bracket is held back. An opening quote is undecided: it is
// released, with what was held, once it reads as prose or grows long, as the 50 letters do, while
// a key with a colon stays back. Leading blanks are dropped.
TEST(AdapterRun, DeltaFilterHoldsBackJson) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> released;
  } cases[] = {
      {{"  The answer", " is 4."}, {"The answer", " is 4."}},
      {{"{\"a\":", "1}"}, {}},
      {{"[1,", " 2]"}, {}},
      {{"\"", "Quoted. Then more"}, {"\"Quoted. Then more"}},
      {{"\"key\": {\"x\"}"}, {}},
      {{"\"" + std::string(50, 'w')}, {"\"" + std::string(50, 'w')}},
      {{"\"short"}, {}},
  };
  for (const Case& c : cases) {
    DeltaFilter filter;
    std::vector<std::string> released;
    for (const auto& piece : c.pieces) {
      if (auto text = filter.take(piece)) released.push_back(*text);
    }
    EXPECT_EQ(released, c.released) << c.pieces[0];
  }
  DeltaFilter filter;
  EXPECT_FALSE(filter.take("{"));
  // Without the reset, the held brace would make the filter keep back the prose that follows.
  filter.reset();
  EXPECT_EQ(filter.take("prose"), "prose");
}

TEST(AdapterWire, Utf8SplitAcrossPiecesStaysWhole) {
  Utf8Stream stream;
  // The three bytes of "€" arrive in three pieces, and the four of the emoji in two.
  std::string out = stream.feed("a\xE2");
  out += stream.feed("\x82");
  out += stream.feed(
      "\xAC"
      "b\xF0\x9F");
  out += stream.feed("\x98\x80");
  // 0xFF cannot start a character and gives one replacement character; the lone 0xC3 still waits
  // for its second byte and becomes the other when finish() ends the stream.
  out += stream.feed("\xFF");
  out += stream.feed("\xC3");
  out += stream.finish();
  EXPECT_EQ(out, "a€b😀\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AdapterWire, LinesSplitAcrossPieces) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    // What is held after the last line feed; read_incoming takes its final, unended line from
    // here.
    std::string rest;
  };
  // Longer than the 65536 bytes read_incoming takes at once, so such a line really does span
  // several reads.
  const std::string held(100000, 'x');
  // In the second case the line ends in two carriage returns that come in different pieces, and
  // both are dropped.
  std::vector<Case> cases = {
      {"one piece, many lines", {"a\nb\r\n\nc"}, {"a", "b", ""}, "c"},
      {"a line end pieces after its start",
       {"ab", held, "c\r", "\r\nd\n"},
       {"ab" + held + "c", "d"},
       ""},
      {"a piece that is only a line end", {"a", "\n", "\n"}, {"a", ""}, ""},
      {"stop drops the rest", {"a\nstop\nb\n", "c\n"}, {"a", "stop"}, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LineBuffer buffer;
    std::vector<std::string> lines;
    bool going = true;
    for (const std::string& piece : test.pieces) {
      // Once the callback has returned false, no more is fed, just as read_incoming leaves its
      // loop.
      if (!going) break;
      going = buffer.feed(piece, [&](std::string_view line) {
        lines.emplace_back(line);
        return line != "stop";
      });
    }
    EXPECT_EQ(lines, test.lines);
    EXPECT_EQ(buffer.rest(), test.rest);
  }
}

TEST(AdapterWire, HeadersAndCredentialTargets) {
  std::vector<std::pair<std::string, std::string>> headers;
  adapter_put_header(headers, "Cookie", " a=1 ");
  // A line feed or a zero byte inside a value drops the header. The explicit length below is
  // needed because the literal would otherwise end at its zero byte.
  adapter_put_header(headers, "Cookie", "a\nb");
  adapter_put_header(headers, "Cookie", std::string("a\0b", 3));
  adapter_put_header(headers, "Bad Name", "x");
  // A tab within the value is allowed; a value of blanks alone, as in the next call, adds no
  // header.
  adapter_put_header(headers, "X-Tab", "a\tb");
  adapter_put_header(headers, "X-Empty", "   ");
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"Cookie", "a=1"},
                                                                       {"X-Tab", "a\tb"}}));
  // Credentials may go to any https host, but over plain http just to this machine.
  for (const char* url : {"https://osprine.example/api", "http://127.0.0.1:5/x",
                          "http://localhost:8/", "http://[::1]:3/"}) {
    EXPECT_FALSE(credential_refusal(url)) << url;
  }
  for (const char* url : {"http://osprine.example/", "http://127.0.0.1.example.com/", "ftp://x/"}) {
    EXPECT_TRUE(credential_refusal(url)) << url;
  }
}

TEST(AdapterWire, IncomingLinesAndHostErrors) {
  auto parsed = parse_incoming(R"({"id":0,"method":"initialize"})");
  ASSERT_TRUE(parsed.ok());
  // An id of 0 is a real id and must not be mistaken for a missing one.
  EXPECT_EQ(parsed.value().id, Json(0));
  EXPECT_TRUE(parsed.value().params.is_null());
  // `jsonrpc` is not looked at, whatever its value and however often it comes.
  for (const char* line :
       {R"({"jsonrpc":5,"method":"m"})", R"({"jsonrpc":{},"jsonrpc":[],"id":3})"}) {
    EXPECT_TRUE(parse_incoming(line).ok()) << line;
  }
  for (const char* line : {R"({"id":1,"id":2})", R"({"method":5})", R"({"method":null,"id":1})",
                           "[1]", R"({"method":"x")"}) {
    auto bad = parse_incoming(line);
    EXPECT_FALSE(bad.ok()) << line;
    EXPECT_THAT(bad.error(), ::testing::HasSubstr("line 1 column")) << line;
  }
  // The string is cut off in the middle, and what was read of it must not show up in the error
  // text.
  EXPECT_THAT(parse_incoming(R"({"method":"secret-value)").error(),
              ::testing::Not(::testing::HasSubstr("secret")));
  EXPECT_EQ(host_error_text(Json{{"code", -32001}, {"message", "outside"}}),
            "outside (code -32001)");
  EXPECT_EQ(host_error_text(Json{{"code", 3}}), "the host refused the call (code 3)");
  // A fractional code is left out and the message kept.
  EXPECT_EQ(host_error_text(Json{{"code", 1.5}, {"message", "m"}}), "m");
  EXPECT_EQ(host_error_text("text"), "the host refused the call");
}

}  // namespace
}  // namespace qor::osprine_adapter
