/*
 * Checks the JSON text that JsonWriter and its helpers produce, character for character. Generic
 * nlohmann values go through json_compact and json_pretty, while fixed records are built by
 * chained calls on a writer whose text() is then compared. Escaping is tested on
 * append_json_string directly, with nlohmann's own dump as the reference for long strings.
 */
#include "qor/base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qor::base {
namespace {

TEST(JsonWriter, GenericValuesHaveMembersInAscendingOrderInBothLayouts) {
  // nlohmann::json keeps object members sorted by name, so the order written here, zeta first, is
  // gone before the value is printed.
  nlohmann::json value = {
      {"zeta", nlohmann::json::array({1, -2, 3.5, true, nullptr})},
      {"alpha", {{"b", "x"}, {"a", nlohmann::json::object()}}},
      {"empty", nlohmann::json::array()},
  };
  EXPECT_EQ(json_compact(value),
            R"({"alpha":{"a":{},"b":"x"},"empty":[],"zeta":[1,-2,3.5,true,null]})");
  EXPECT_EQ(json_pretty(value),
            "{\n"
            "  \"alpha\": {\n"
            "    \"a\": {},\n"
            "    \"b\": \"x\"\n"
            "  },\n"
            "  \"empty\": [],\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    -2,\n"
            "    3.5,\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, FixedRecordsKeepTheirFieldOrder) {
  JsonWriter writer(JsonWriter::Layout::pretty);
  // These names are not in ascending order, so a writer that sorted its keys would fail here. The
  // number is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
  writer.begin_object()
      .key("name")
      .string("tool")
      .key("exeHash")
      .string("ab")
      .key("allowedAt")
      .number(std::uint64_t{18446744073709551615ULL})
      .key("list")
      .begin_array()
      .end_array()
      .end_object();
  EXPECT_EQ(writer.text(),
            "{\n  \"name\": \"tool\",\n  \"exeHash\": \"ab\",\n"
            "  \"allowedAt\": 18446744073709551615,\n  \"list\": []\n}");
}

TEST(JsonWriter, EscapesControlCharactersWithLowerCaseHex) {
  std::string out;
  append_json_string(out, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
  out.clear();
  // The length is given so that the view includes the NUL, where a plain C string would end.
  append_json_string(out, std::string_view("nul\0", 4));
  EXPECT_EQ(out, "\"nul\\u0000\"");
  out.clear();
  // 0xFF never occurs in UTF-8, so it comes out as U+FFFD, the three bytes EF BF BD.
  append_json_string(out, "bad\xFF");
  EXPECT_EQ(out, "\"bad\xEF\xBF\xBD\"");
}

// Long strings are scanned many bytes at a time (16, 32 and 64): a byte that needs escaping is
// found wherever it stands in a block or on its edges, as nlohmann writes it.
TEST(JsonWriter, EscapesInLongStringsAtEveryPlace) {
  for (std::string_view special : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xC3\xA9"}) {
    for (std::size_t at = 0; at < 150; ++at) {
      std::string value(150, 'a');
      // Each special takes the place of one 'a', so the two-byte é makes the string 151 bytes long
      // instead of 150.
      value.replace(at, 1, special);
      std::string out;
      append_json_string(out, value);
      EXPECT_EQ(out, nlohmann::json(value).dump()) << at;
    }
  }
  JsonWriter reused(JsonWriter::Layout::compact, std::string(500, 'x'));
  reused.string(std::string(100, 'b'));
  EXPECT_EQ(std::move(reused).take(), "\"" + std::string(100, 'b') + "\"");
}

TEST(JsonWriter, NumbersReadBackExactly) {
  // A whole double keeps its ".0", so that it reads back as a floating-point number and not as an
  // integer.
  EXPECT_EQ(json_compact(14.0), "14.0");
  EXPECT_EQ(json_compact(0.1), "0.1");
  EXPECT_EQ(json_compact(-0.5), "-0.5");
  EXPECT_EQ(json_compact(1e300), "1e+300");
  EXPECT_EQ(json_compact(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json_compact(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  JsonWriter writer;
  // A uint8_t must come out as a number and not as a character; raw text is inserted as it stands,
  // but still gets its comma.
  writer.begin_array().number(std::uint8_t{255}).number(-3).raw(R"({"a":1})").end_array();
  EXPECT_EQ(writer.text(), R"([255,-3,{"a":1}])");
}

TEST(JsonWriter, ScalarsAtTheTopLevelHaveNoWhitespace) {
  EXPECT_EQ(json_pretty("text"), "\"text\"");
  EXPECT_EQ(json_pretty(nlohmann::json::object()), "{}");
  EXPECT_EQ(json_pretty(nullptr), "null");
}

}  // namespace
}  // namespace qor::base
