/*
 * Pins down the text helpers behind the host tools with tables of input and expected output. One
 * group covers terminal output: stripping control sequences, keeping the tail, making a title, and
 * finding a server's address or signs that it is ready. The other covers reading counts and
 * strings out of request parameters, where a value of the wrong type counts as absent. The cases
 * are independent and share no state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qor/agent/local_url.h"
#include "qor/agent/protocol.h"
#include "qor/agent/terminal_text.h"
#include "qor/agent/tool_params.h"

namespace qor::agent {
namespace {

TEST(CleanTerminalText, RemovesControlSequences) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Title sequences end at BEL or at escape plus backslash; an unfinished one swallows the rest. A
  // carriage return becomes a newline unless one follows it, tabs and multi-byte letters stay, and
  // `\xc2\x9b`, a two-byte control character, goes. Some literals are split because a hex escape
  // would otherwise absorb a following hex digit such as `b`.
  const Case cases[] = {
      {"\x1b[32mready\x1b[0m\r\n", "ready\n"},
      {"a\x1b]0;my title\x07"
       "b",
       "ab"},
      {"a\x1b]2;t\x1b\\b", "ab"},
      {"a\x1b]2;t\x1bxstill", "a"},  // an escape not followed by a backslash does not end it
      {"10%\r20%\r30%", "10%\n20%\n30%"},
      {"end\r", "end\n"},
      {"tail\x1b", "tail"},
      {"\x1b(Bx\x1b"
       "7y",
       "xy"},
      {"a\tb\x01\x7f\xc2\x9b"
       "c\xc3\xa9",
       "a\tbc\xc3\xa9"},
      {"\x1b[?25lhidden cursor", "hidden cursor"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_terminal_text(c.in), c.out) << c.in;
}

TEST(TailText, CutsAtCharacterBoundary) {
  std::string ascii(10000, 'a');
  // 10000 - 8192 = 1808 is the first byte kept, so the marker shows a cut that is off by one. The
  // ellipsis is added on top of the limit, and text exactly as long as the limit gets none.
  ascii[1808] = 'X';
  EXPECT_EQ(tail_text(ascii, 8192), "\xE2\x80\xA6" + ascii.substr(1808));
  EXPECT_EQ(tail_text("short", 5), "short");
  // "é" is two bytes: a cut inside it starts after it.
  EXPECT_EQ(tail_text("x\xc3\xa9yz", 3), "\xE2\x80\xA6yz");
  EXPECT_EQ(tail_text("abc", 0), "\xE2\x80\xA6");
}

TEST(TerminalTitle, JoinsAndCuts) {
  std::string forty(40, 'c');
  EXPECT_EQ(terminal_title(forty), "Agent: " + forty);
  EXPECT_EQ(terminal_title(forty + "d"), "Agent: " + forty + "\xE2\x80\xA6");
  EXPECT_EQ(terminal_title("  npm \t run   dev "), "Agent: npm run dev");
  std::string accents;
  // The limit counts characters, not bytes: of 41 two-byte letters, 40 remain, which is 80 bytes.
  for (int i = 0; i < 41; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(terminal_title(accents), "Agent: " + accents.substr(0, 80) + "\xE2\x80\xA6");
}

TEST(FindLocalUrl, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> url;
  };
  // Wildcard hosts become `localhost`, closing punctuation is dropped, and a loopback address wins
  // over a network one even when it comes later. A public site is no match, nor is an address
  // without a host. With no address, a port is taken from a "listening" line, but eight digits are
  // too many.
  const Case cases[] = {
      {"  Local:   http://localhost:5173/\n", "http://localhost:5173/"},
      {"listening on http://0.0.0.0:3000.", "http://localhost:3000"},
      {"serving at http://[::]:8080", "http://localhost:8080"},
      {"http://192.168.1.4:3000 and http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"Network: http://192.168.1.4:3000", "http://192.168.1.4:3000"},
      {"docs at https://example.com/docs", std::nullopt},
      {"(see http://localhost:8000)", "http://localhost:8000"},
      {"url='http://[::1]:9000/x',", "http://[::1]:9000/x"},
      {"Server listening on port 8080", "http://localhost:8080"},
      {"Listening: 4000", "http://localhost:4000"},
      {"listening, no digits here", std::nullopt},
      {"listening on port 12345678", std::nullopt},
      {"listening 8080 only", std::nullopt},  // neither "port" nor ":" near it
      {"HTTP://LOCALHOST:3000", std::nullopt},
      {"http://:3000 then http://localhost", "http://localhost"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_local_url(c.in), c.url) << c.in;
}

TEST(HasReadyWords, IgnoresCase) {
  EXPECT_TRUE(has_ready_words("VITE v5 READY IN 300 ms"));
  EXPECT_TRUE(has_ready_words("Press CTRL+C to quit"));
  EXPECT_TRUE(has_ready_words("Watching for file changes"));
  EXPECT_FALSE(has_ready_words("server is starting..."));
}

TEST(ToolParams, NumberRules) {
  struct Case {
    const char* params;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value; one more no longer fits and is
  // refused rather than wrapped. `5.0` and `1e3` are whole numbers but parse as floating point, so
  // they are refused too.
  const Case cases[] = {
      {R"({"n": 0})", 0},
      {R"({"n": 42})", 42},
      {R"({"n": 18446744073709551615})", 18446744073709551615ull},
      {R"({"n": 18446744073709551616})", std::nullopt},
      {R"({"n": -1})", std::nullopt},
      {R"({"n": 2.5})", std::nullopt},
      {R"({"n": 5.0})", std::nullopt},
      {R"({"n": 1e3})", std::nullopt},
      {R"({"n": "20"})", std::nullopt},
      {R"({"n": true})", std::nullopt},
      {R"({"n": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_count_field(nlohmann::json::parse(c.params), "n"), c.value) << c.params;
  }
  // The last two arguments are the default and the cap: 10000 is lowered to 500, while a value
  // that is no count gives 50, as does a null in place of the object.
  EXPECT_EQ(count_param(nlohmann::json::parse(R"({"limit": 10000})"), "limit", 50, 500), 500u);
  EXPECT_EQ(count_param(nlohmann::json::parse(R"({"limit": "20"})"), "limit", 50, 500), 50u);
  EXPECT_EQ(count_param(nlohmann::json(nullptr), "limit", 50, 500), 50u);
}

TEST(ToolParams, TextRules) {
  auto params = nlohmann::json::parse(R"({"a": "", "b": 1, "c": null, "d": " x "})");
  // An empty string is a present value and must not be confused with an absent one; text is
  // returned untrimmed.
  EXPECT_EQ(json_string_field(params, "a"), "");
  EXPECT_EQ(json_string_field(params, "b"), std::nullopt);
  EXPECT_EQ(json_string_field(params, "c"), std::nullopt);
  EXPECT_EQ(json_string_field(params, "d"), " x ");
  // An array that contains the name is still not an object with that field.
  EXPECT_EQ(json_string_field(nlohmann::json::array({"a"}), "a"), std::nullopt);
  RpcError error =
      rpc_error_with_hint(kErrorUnsupported, "x looks binary", "host tools serve text files only");
  EXPECT_EQ(error.data, nlohmann::json({{"hint", "host tools serve text files only"}}));
}

}  // namespace
}  // namespace qor::agent
