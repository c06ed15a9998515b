/*
 * Pins down how lines of the hook protocol are read and written, and how the socket is named for a
 * user. The helpers run parse_frame() and unpack one outcome each, the error text, a Hello or a
 * Request, so the tests can compare plain values. The expected strings are exact, so a changed
 * word, key order or check order shows up as a failure.
 */
#include "qor/hook/frames.h"

#include <gtest/gtest.h>

#include "qor/hook/socket_place.h"

namespace qor::hook {
namespace {

// A line that parses gives "<parsed>", which matches no expected error, so an unexpected success
// fails the comparison.
std::string parse_error(std::string_view line) {
  auto parsed = parse_frame(line);
  auto* error = std::get_if<std::string>(&parsed);
  return error ? *error : std::string("<parsed>");
}

Hello parse_hello(std::string_view line) {
  auto parsed = parse_frame(line);
  // std::get throws when the line was refused or is another kind of frame, which fails the calling
  // test.
  return std::get<Hello>(std::get<Frame>(parsed));
}

Request parse_request(std::string_view line) {
  auto parsed = parse_frame(line);
  return std::get<Request>(std::get<Frame>(parsed));
}

TEST(HookFrames, RefusalsNameTheFirstFailingRule) {
  // Both strings sit exactly on their limits. The cases below add one character, making 81 and
  // 129, and must be refused; the next test passes 80 and 128.
  const std::string name80(80, 'n');
  const std::string hash128(128, 'a');
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {R"([1])", "a frame needs a type"},
      {R"({"t":3})", "a frame needs a type"},
      {R"({"t":"hello","app":["a","b"]})", "hello without a secret"},
      {R"({"t":"hello","secret":"s"})", "hello without an app"},
      {R"({"t":"hello","secret":"s","app":null})", "app needs name and exeHash"},
      {R"({"t":"hello","secret":"s","app":["a"]})", "app needs name and exeHash"},
      {R"({"t":"hello","secret":"s","app":{"name":"a","exeHash":"b","name":"c"}})",
       "app needs name and exeHash"},
      {R"({"t":"hello","secret":"s","app":["   ","ab"]})", "the app name is empty or too long"},
      {R"({"t":"hello","secret":"s","app":[")" + name80 + R"(x","ab"]})",
       "the app name is empty or too long"},
      {R"({"t":"hello","secret":"s","app":["a",""]})", "exeHash must be hex"},
      {R"({"t":"hello","secret":"s","app":["a","abg"]})", "exeHash must be hex"},
      {R"({"t":"hello","secret":"s","app":["a",")" + hash128 + R"(a"]})", "exeHash must be hex"},
      {R"({"t":"request"})", "request without a method"},
      {R"({"t":"request","method":"m","params":[]})", "params must be an object"},
      {R"({"t":"bye"})", "unknown frame type: bye"},
  };
  // Some lines break several rules at once, so the order of the checks matters: the hello with
  // neither secret nor app must report the secret.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.line), c.error) << c.line;
  // Just the prefix is compared, which leaves the wording of the JSON error open.
  EXPECT_EQ(parse_error("").rfind("not JSON: ", 0), 0u);
  EXPECT_EQ(parse_error("{nope").rfind("not JSON: ", 0), 0u);
}

TEST(HookFrames, HellosKeepWhatTheyWereGiven) {
  const std::string name80(80, 'n');
  // Blanks around the object and the unknown key "x" do no harm, and neither the spaces in the
  // name nor the case of the hash is changed.
  Hello object =
      parse_hello(R"(  {"t":"hello","secret":"s","app":{"name":" ed ","exeHash":"aB09","x":1}} )");
  EXPECT_EQ(object.secret, "s");
  EXPECT_EQ(object.app, (AppIdent{" ed ", "aB09"}));
  Hello array = parse_hello(R"({"t":"hello","secret":"s","app":[")" + name80 + R"(",")" +
                            std::string(128, 'F') + R"("]})");
  EXPECT_EQ(array.app.name, name80);
  EXPECT_EQ(array.app.exe_hash.size(), 128u);
  // Scalar values are counted, not bytes: 80 two-byte letters pass.
  std::string wide;
  // Each round adds two bytes, so the name is 160 bytes long but 80 letters.
  for (int i = 0; i < 80; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(parse_hello(R"({"t":"hello","secret":"s","app":[")" + wide + R"(","a"]})").app.name,
            wide);
}

TEST(HookFrames, RequestIdsCountOnlyAsWholeNumbers) {
  struct Case {
    std::string id;
    std::optional<std::uint64_t> expected;
  } cases[] = {{"7", 7},
               {"0", 0},
               {"18446744073709551615", 18446744073709551615ull},
               {"-1", std::nullopt},
               {"1.5", std::nullopt},
               {"\"7\"", std::nullopt},
               {"null", std::nullopt}};
  for (const auto& c : cases) {
    // The id is spliced in as raw JSON, so "\"7\"" arrives as a string, not a number. An unusable
    // id leaves the request valid but without an id.
    Request r = parse_request(R"({"t":"request","method":"m","id":)" + c.id + "}");
    EXPECT_EQ(r.id, c.expected) << c.id;
  }
  EXPECT_EQ(parse_request(R"({"t":"request","method":"m","params":null})").params,
            nlohmann::json::object());
  EXPECT_EQ(parse_request(R"({"t":"request","method":"m","params":{"w":"a"}})").params["w"], "a");
}

TEST(HookFrames, FramesAreWrittenByteForByte) {
  // The keys stand in alphabetical order, and the frames carry no line feed of their own.
  EXPECT_EQ(welcome_frame("hook:1"),
            R"({"client":"hook:1","features":["lookup","focus"],"protocol":1,"t":"hello"})");
  EXPECT_EQ(error_frame(kBadHello), R"({"error":"bad-hello","t":"error"})");
  EXPECT_EQ(error_frame(kNotAllowed), R"({"error":"not-allowed","t":"error"})");
  EXPECT_EQ(refused_method_frame(7, "windows.list"),
            R"({"error":"not-allowed: windows.list is not available over the local hook",)"
            R"("id":7,"t":"respond"})");
}

TEST(HookFrames, OnlyTheThirteenMethodsAreAllowed) {
  for (auto m : {"desk.hello", "projects.list", "projects.lookup", "projects.open",
                 "agent.conversations", "agent.open", "agent.new", "agent.prompt", "agent.rename",
                 "agent.export", "agent.cancel", "agent.catalog", "desk.focus"}) {
    EXPECT_TRUE(method_allowed(m)) << m;
  }
  // The match is exact: a capital letter or a trailing space is enough to be refused.
  for (auto m : {"windows.list", "file.read", "Desk.hello", "desk.hello "}) {
    EXPECT_FALSE(method_allowed(m)) << m;
  }
}

TEST(HookSocketName, SameUserSameNameOtherUserAnother) {
  std::string mine = socket_name(1000);
  EXPECT_EQ(mine, socket_name(1000));
  EXPECT_NE(mine, socket_name(1001));
  // Nine characters of prefix and 16 hex digits.
  ASSERT_EQ(mine.size(), 9u + 16u);
  EXPECT_EQ(mine.rfind("qzk-hook-", 0), 0u);
  // SHA-256 of "1000" begins 40510175845988f1.
  EXPECT_EQ(mine, "qzk-hook-40510175845988f1");
}

}  // namespace
}  // namespace qor::hook
