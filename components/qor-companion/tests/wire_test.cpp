/*
 * Pins both sides of the companion wire format: the exact JSON text the encoders write, and what
 * the decoders accept or refuse. Relay messages, told apart by `t`, go through the wire_
 * functions; companion messages, keyed by `k`, go through message_encode and message_decode. A
 * decoder's result tests false on refusal and then holds an error text, in which the tests look
 * for a fragment.
 */
#include "qor/companion/wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qor::companion {
namespace {

TEST(CompanionWire, WritesEachKindWithItsKeysInOrder) {
  EXPECT_EQ(wire_encode(PeerNotice{"p\"1", false}),
            R"({"t":"peer","device":"p\"1","online":false})");
  EXPECT_EQ(wire_encode(DeskHello{"d7", "tok"}), R"({"t":"desk","install":"d7","token":"tok"})");
  // The counter is the largest 64-bit value, 2^64 - 1. Passing it through a double would round it
  // up to 2^64, so these digits show it stays an integer.
  EXPECT_EQ(
      wire_encode(Envelope{1, "p1", "d7", 4, 18446744073709551615u, "AA=="}),
      R"({"t":"frame","v":1,"to":"p1","from":"d7","epoch":4,"ctr":18446744073709551615,"ct":"AA=="})");
  EXPECT_EQ(wire_encode(RelayError{"é"}), "{\"t\":\"error\",\"reason\":\"é\"}");
  // A frame written around its ciphertext is the same text, routing fields escaped alike.
  std::string text = "old";
  // The string starts out as "old" so that the comparison holds only if opening the frame replaces
  // earlier content instead of appending to it.
  frame_text_open(1, "p\"1", "d7", 4, 18446744073709551615u, text);
  text += "AA==";
  frame_text_close(text);
  EXPECT_EQ(text, wire_encode(Envelope{1, "p\"1", "d7", 4, 18446744073709551615u, "AA=="}));
}

TEST(CompanionWire, ReadsTagAnywhereAndIgnoresUnknownKeys) {
  // The device comes before the tag, so the decoder can't rely on knowing the message kind when it
  // meets a field. The unknown key holds a nested value that has to be skipped whole.
  auto wire = wire_decode(R"( {"device":"p1","t":"peer","online":true,"extra":[1,{"a":2}]} )");
  ASSERT_TRUE(wire) << wire.error();
  auto peer = std::get<PeerNotice>(*wire);
  EXPECT_EQ(peer.device, "p1");
  EXPECT_TRUE(peer.online);

  // Empty strings count as present fields, version 2 is read as well as 1, and the epoch is the
  // highest 32-bit value; one more is refused in the table further down.
  auto frame = wire_decode(R"({"t":"frame","v":2,"to":"","from":"","epoch":4294967295,)"
                           R"("ctr":18446744073709551615,"ct":""})");
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(std::get<Envelope>(*frame).v, 2u);
  EXPECT_EQ(std::get<Envelope>(*frame).ctr, 18446744073709551615u);
  EXPECT_EQ(wire_encode(*frame), wire_encode(*wire_decode(wire_encode(*frame))));
}

// Read in place, a frame's ciphertext is viewed in the text; one written with escapes is
// decoded into the frame as wire_decode does it.
TEST(CompanionWire, FramesReadInPlaceLeaveTheCiphertextInTheText) {
  const std::string plain =
      R"({"t":"frame","v":1,"to":"p1","from":"d7","epoch":4,"ctr":9,"ct":"AA=="})";
  std::string_view ct = "stale";
  auto frame = wire_decode_in_place(plain, ct);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(ct, "AA==");
  // Equal addresses, not just equal text, show that the ciphertext was not copied. The view is
  // therefore valid only as long as the text it was read from.
  EXPECT_EQ(ct.data(), plain.data() + plain.find("AA=="));
  EXPECT_EQ(std::get<Envelope>(*frame).ct, "");
  EXPECT_EQ(std::get<Envelope>(*frame).ctr, 9u);

  const std::string escaped =
      R"({"ct":"A\/==","t":"frame","v":1,"to":"p1","from":"d7","epoch":4,"ctr":9})";
  // ct still holds the view from the first call. It has to come back empty, or a caller could take
  // the old ciphertext for this frame's.
  frame = wire_decode_in_place(escaped, ct);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_TRUE(ct.empty());
  EXPECT_EQ(std::get<Envelope>(*frame).ct, "A/==");
  EXPECT_EQ(wire_encode(*frame), wire_encode(*wire_decode(escaped)));
}

TEST(CompanionWire, RefusesWhatIsNotExactlyOneMessage) {
  // error_part is a fragment of the expected error; an empty one matches whatever error comes
  // back. The epoch rows mark the edge of 32 bits: 4294967296 is 2^32 and fails, and 1.0 fails
  // although its value is whole.
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {R"({"t":"Peer","device":"p","online":true})",
       "unknown variant `Peer`, expected one of `desk`, `phone`, `pair`, `frame`, `peer`, `error`"},
      {R"({"t":3})", "expected a relay message tag"},
      {R"({"device":"p","online":true})", "missing field `t`"},
      {R"({"t":"peer","t":"peer","device":"p","online":true})", "duplicate field `t`"},
      {R"({"t":"peer","device":"p","device":"q","online":true})", "duplicate field `device`"},
      {R"({"t":"frame","v":1,"to":"a","from":"b","epoch":1,"ctr":2})", "missing field `ct`"},
      {R"({"t":"frame","v":1,"to":"a","from":"b","epoch":4294967296,"ctr":2,"ct":""})",
       "integer `4294967296`"},
      {R"({"t":"frame","v":1,"to":"a","from":"b","epoch":-1,"ctr":2,"ct":""})", "integer `-1`"},
      {R"({"t":"frame","v":1,"to":"a","from":"b","epoch":1.0,"ctr":2,"ct":""})",
       "floating point `1.0`"},
      {R"({"t":"frame","v":1,"to":"a","from":"b","epoch":1,"ctr":1e2,"ct":""})", "floating"},
      {R"({"t":"peer","device":"p","online":"yes"})", "expected a boolean"},
      {R"({"t":"error","reason":null})", "expected a string"},
      {R"("peer")", "expected a relay message object"},
      {"42", "expected a relay message object"},
      {"null", "expected a relay message object"},
      {R"({"t":"error","reason":"x"} x)", "trailing characters"},
      {R"({"t":"error","reason":"x"}{})", "trailing characters"},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    auto wire = wire_decode(c.text);
    ASSERT_FALSE(wire) << c.text;
    EXPECT_NE(wire.error().find(c.error_part), std::string::npos) << c.text << ": " << wire.error();
  }
}

// The outer object is level 1: 127 levels read, 128 do not, also inside an ignored key.
TEST(CompanionWire, NestingStopsAt127Levels) {
  // One object plus levels - 1 arrays, so nested(127) holds 126 arrays. levels has to be at least
  // 2, because with 1 the key would have no value.
  auto nested = [](std::size_t levels) {
    return R"({"t":"error","reason":"x","deep":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(wire_decode(nested(127)));
  auto deep = wire_decode(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos);
  // Brackets inside strings do not count.
  EXPECT_TRUE(wire_decode(R"({"t":"error","reason":")" + std::string(300, '[') + "\"}"));

  std::string ok = R"({"k":"req","p":)" + std::string(126, '[') + std::string(126, ']') + "}";
  std::string too_deep = R"({"k":"req","p":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(message_decode(ok));
  EXPECT_FALSE(message_decode(too_deep));
}

TEST(CompanionWire, InnerMessageWrittenWithoutAbsentFields) {
  EXPECT_EQ(message_encode(CompanionMessage{"res", 7, {}, {}, {}}), R"({"k":"res","id":7})");
  // z is given first but device is written first: payload keys come out sorted, not in the order
  // given.
  EXPECT_EQ(message_encode(CompanionMessage::event("pair.ok", {{"z", 1}, {"device", "p1"}})),
            R"({"k":"evt","m":"pair.ok","p":{"device":"p1","z":1}})");
  EXPECT_EQ(message_encode(CompanionMessage::failure(3, "no")), R"({"k":"res","id":3,"e":"no"})");
}

TEST(CompanionWire, InnerMessageReading) {
  auto m = message_decode(R"({"k":"req","id":3,"p":null,"m":null,"x":[1],"e":null})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->kind, "req");
  EXPECT_EQ(m->id, 3u);
  EXPECT_FALSE(m->payload);
  EXPECT_FALSE(m->method);
  EXPECT_FALSE(m->error);

  // A repeated key is refused even when its first value was null, so the reader has to track which
  // keys it met, not just which fields are filled.
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {R"({"id":1})", "missing field `k`"},
      {R"({"k":1})", "expected a string"},
      {R"({"k":"req","id":1.5})", "floating point `1.5`"},
      {R"({"k":"req","id":-1})", "integer `-1`"},
      {R"({"k":"req","m":"a","m":"b"})", "duplicate field `m`"},
      {R"({"k":"req","p":null,"p":1})", "duplicate field `p`"},
      {R"(["req",1])", "expected a companion message object"},
      {R"({"k":"req"} 1)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = message_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << ": " << r.error();
  }
}

}  // namespace
}  // namespace qor::companion
