/*
 * Pins down the exact frame texts, the lenient reading rules and the reply bookkeeping of the
 * link. Expected texts are compared as whole strings, so a change in key order, spacing or null
 * handling fails here. Info frames are written and read back in one test, while most other reading
 * cases start from hand-written JSON that the writers would not produce.
 */
#include "qor/desk/frames.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qor/desk/pending_calls.h"
#include "qor/desk/window_info.h"

namespace qor::desk {
namespace {

using nlohmann::json;

TEST(Frames, RetParsing) {
  // An empty n means read_ret must return nothing, and the other columns are then unused. The rows
  // cover "err" beating "ok" when it is a string and being ignored when it is 5, the largest
  // 64-bit value 18446744073709551615 as an id, and ids that are negative, fractional, text or
  // absent.
  struct Case {
    const char* frame;
    std::optional<std::uint64_t> n;
    bool ok;
    json value;
    const char* error;
  } cases[] = {
      {R"({"t":"ret","n":3,"ok":{"a":1}})", 3, true, {{"a", 1}}, ""},
      {R"({"t":"ret","n":3,"ok":1,"err":"no"})", 3, false, nullptr, "no"},
      {R"({"t":"ret","n":3,"ok":1,"err":5})", 3, true, 1, ""},
      {R"({"t":"ret","n":3,"err":5})", 3, true, nullptr, ""},
      {R"({"t":"ret","n":18446744073709551615})", 18446744073709551615ull, true, nullptr, ""},
      {R"({"t":"ret","n":-1,"ok":1})", std::nullopt, true, nullptr, ""},
      {R"({"t":"ret","n":1.5,"ok":1})", std::nullopt, true, nullptr, ""},
      {R"({"t":"ret","n":"1","ok":1})", std::nullopt, true, nullptr, ""},
      {R"({"t":"ret","ok":1})", std::nullopt, true, nullptr, ""},
  };
  for (const Case& c : cases) {
    auto ret = read_ret(json::parse(c.frame));
    // Asserted rather than expected, because the lines below dereference the result; printing the
    // frame shows which row failed.
    ASSERT_EQ(ret.has_value(), c.n.has_value()) << c.frame;
    if (!ret) continue;
    EXPECT_EQ(ret->first, *c.n) << c.frame;
    EXPECT_EQ(ret->second.is_ok(), c.ok) << c.frame;
    if (c.ok) {
      EXPECT_EQ(ret->second.value, c.value) << c.frame;
    } else {
      EXPECT_EQ(*ret->second.error, c.error) << c.frame;
    }
  }
}

TEST(Frames, FramesAreCompactWithSortedKeysAndReadLeniently) {
  EXPECT_EQ(call_frame_text(3, "windows", nullptr),
            R"({"args":null,"n":3,"op":"windows","t":"call"})");
  EXPECT_EQ(ret_frame_text(3, Reply::fail("x")), R"({"err":"x","n":3,"t":"ret"})");
  EXPECT_EQ(event_frame_text("desk:windows", 1),
            R"({"name":"desk:windows","payload":1,"t":"event"})");
  // A bare call frame still reads, with defaults in each field, whereas an event with an empty
  // name and a respond with a negative id are refused.
  auto call = read_call(json::parse(R"({"t":"call"})"));
  EXPECT_EQ(call.n, 0u);
  EXPECT_EQ(call.op, "");
  EXPECT_TRUE(call.args.is_null());
  EXPECT_FALSE(read_event(json::parse(R"({"t":"event","name":""})")));
  EXPECT_FALSE(read_respond(json::parse(R"({"t":"respond","id":-2})")));
  EXPECT_FALSE(parse_frame("[1]"));
  EXPECT_FALSE(parse_frame(R"({"t":1})"));
  EXPECT_TRUE(parse_frame(R"({"t":"x"})"));
  // An absent request id must appear as an explicit null, and "t" is added by the second step, not
  // by routed_request.
  auto routed = routed_request("dev", std::nullopt, "m", {{"w", "w2"}});
  EXPECT_EQ(request_frame_text(routed),
            R"({"device":"dev","id":null,"method":"m","params":{"w":"w2"},"t":"request"})");
}

TEST(Frames, AnInfoFrameCannotRenameItsWindow) {
  WindowInfo info;
  // The id in the frame differs from the label passed to read_info; the label has to win, while
  // the pid comes through unchanged.
  info.id = "other";
  info.pid = 1;
  auto read = read_info(json::parse(info_frame_text(info)), "w1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "w1");
  // All nine keys are expected even though only id and pid were set, with null for the unset
  // texts.
  EXPECT_EQ(
      window_info_json(*read).dump(),
      R"({"conversations":0,"id":"w1","name":null,"openedAt":0,"pid":1,"ready":false,"root":null,"waiting":0,"working":0})");
}

TEST(PendingCalls, RepliesMatchByIdAndOnlyTheFirstAnswerCounts) {
  PendingCalls calls;
  std::vector<std::string> got;
  auto a = calls.add([&](Reply r) { got.push_back("a:" + r.value.dump()); });
  auto b = calls.add([&](Reply r) { got.push_back("b:" + r.value.dump()); });
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // Answered in reverse order on purpose: matching must go by id, so "b:2" comes first in the
  // result.
  EXPECT_TRUE(calls.take(b, Reply::ok(2)));
  EXPECT_TRUE(calls.take(a, Reply::ok(1)));
  EXPECT_FALSE(calls.take(a, Reply::ok(9))) << "a late reply is dropped";
  EXPECT_EQ(got, (std::vector<std::string>{"b:2", "a:1"}));
  std::string failed;
  calls.add([&](Reply r) { failed = *r.error; });
  // Only the third call is still waiting here, so it alone gets the error, and the map is empty
  // afterwards.
  calls.fail_all("the host window closed");
  EXPECT_EQ(failed, "the host window closed");
  EXPECT_EQ(calls.size(), 0u);
}

TEST(JsonStringField, Cases) {
  // A wrong type reads as nothing but an empty string stays a value, so callers can tell the two
  // apart. The last case uses json::array to get a real array holding the text "path", which has
  // no fields to find.
  EXPECT_EQ(json_string_field(json{{"path", 5}}, "path"), std::nullopt);
  EXPECT_EQ(json_string_field(json{{"path", ""}}, "path"), std::string());
  EXPECT_EQ(json_string_field(json::array({"path"}), "path"), std::nullopt);
}

}  // namespace
}  // namespace qor::desk
