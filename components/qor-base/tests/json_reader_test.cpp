#include "qor/base/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qor::base {
namespace {

// A small record with one field of every form the shared readers know.
struct Sample {
  std::uint32_t count = 0;
  std::uint8_t level = 2;
  bool on = true;
  std::string name;
  std::optional<std::string> shell;
  std::vector<std::uint64_t> stamps;
};

constexpr std::array<std::string_view, 6> kSampleKeys = {"count", "level", "on",
                                                         "name",  "shell", "stamps"};
const JsonRecordShape kSampleShape{"Sample", kSampleKeys, (1u << 0) | (1u << 3)};

Sample read_sample(JsonIn& in) {
  Sample s;
  read_record(in, kSampleShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        s.count = in.read_u32();
        break;
      case 1:
        s.level = in.read_u8();
        break;
      case 2:
        s.on = in.read_bool();
        break;
      case 3:
        s.name = in.read_string();
        break;
      case 4:
        s.shell = in.read_optional_string();
        break;
      case 5:
        in.begin_array();
        while (in.next_element()) s.stamps.push_back(in.read_u64());
        break;
    }
  });
  return s;
}

// Every failure form of the shared readers, from text and (where a parsed value can hold the
// input) from the value. `value_message` empty: the text message without its position.
TEST(JsonReader, FailureMessagesAreTheSameFromTextAndFromValue) {
  struct Case {
    const char* text;
    const char* message;
    const char* where;
    const char* value_message = "";  // "-": the value cannot hold this input
  };
  const Case cases[] = {
      {"{}", "missing field `count`", "line 1 column 2"},
      {R"({"count":1})", "missing field `name`", "line 1 column 11"},
      {R"({"Count":1,"name":""})", "missing field `count`", "line 1 column 21"},
      {R"({"count":1,"count":2,"name":""})", "duplicate field `count`", "line 1 column 18", "-"},
      {R"({"name":"","count":-1})", "invalid value: integer `-1`, expected u32",
       "line 1 column 21"},
      {R"({"name":"","count":4294967296})", "invalid value: integer `4294967296`, expected u32",
       "line 1 column 29"},
      {R"({"name":"","count":14.0})", "invalid type: floating point `14.0`, expected u32",
       "line 1 column 23"},
      {R"({"name":"","count":1e2})", "invalid type: floating point `100.0`, expected u32",
       "line 1 column 22"},
      {R"({"name":"","count":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u32", "line 1 column 39"},
      {R"({"name":"","count":"14"})", "invalid type: string \"14\", expected u32",
       "line 1 column 23"},
      {R"({"name":"","count":null})", "invalid type: null, expected u32", "line 1 column 23"},
      {R"({"name":"","count":true})", "invalid type: boolean `true`, expected u32",
       "line 1 column 23"},
      {R"({"name":"","count":[1]})", "invalid type: sequence, expected u32", "line 1 column 19"},
      {R"({"name":"","count":{}})", "invalid type: map, expected u32", "line 1 column 19"},
      {R"({"count":1,"name":"","level":256})", "invalid value: integer `256`, expected u8",
       "line 1 column 32"},
      {R"({"count":1,"name":"","on":"y\"es"})",
       "invalid type: string \"y\\\"es\", expected a boolean", "line 1 column 33"},
      {R"({"count":1,"name":"","shell":5})", "invalid type: integer `5`, expected a string",
       "line 1 column 30"},
      {R"({"count":1,"name":"","stamps":[1,-2]})", "invalid value: integer `-2`, expected u64",
       "line 1 column 35"},
      {R"({"count":1,"name":"","stamps":{}})", "invalid type: map, expected a sequence",
       "line 1 column 30"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample", "line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Sample", "line 1 column 1"},
      {"[]", "invalid length 0, expected struct Sample with 6 elements", "line 1 column 2"},
      {"[1]", "invalid length 3, expected struct Sample with 6 elements", "line 1 column 3"},
      {R"([1,2,true,"n",null,[],7])", "trailing characters", "line 1 column 23",
       "invalid length 7, expected fewer elements in array"},
      {"{\n  \"name\": \"\",\n  \"count\": false\n}", "invalid type: boolean `false`, expected u32",
       "line 3 column 16"},
      // Text only: malformed text and what follows the value.
      {R"({"count":1,"name":""} x)", "trailing characters", "line 1 column 23", "-"},
      {"", "EOF while parsing a value", "line 1 column 0", "-"},
      {R"({"count":1,)", "EOF while parsing a value", "line 1 column 11", "-"},
      {R"({"count" 1})", "expected `:`", "line 1 column 10", "-"},
      {R"({"count":1 "name":""})", "expected `,` or `}`", "line 1 column 12", "-"},
      {R"({"count":1,})", "trailing comma", "line 1 column 12", "-"},
      {R"({count:1})", "key must be a string", "line 1 column 2", "-"},
      {R"({"count":01})", "invalid number", "line 1 column 11", "-"},
      {R"({"count":tru})", "expected ident", "line 1 column 13", "-"},
      {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string",
       "line 2 column 0", "-"},
      {R"({"name":"\q"})", "invalid escape", "line 1 column 11", "-"},
      {R"({"name":"\ud800"})", "lone leading surrogate in hex escape", "line 1 column 15", "-"},
      {"{\"name\":\"\xFF\"}", "invalid unicode code point", "line 1 column 10", "-"},
      {R"({"name":"abc)", "EOF while parsing a string", "line 1 column 12", "-"},
      {R"([1,2)", "EOF while parsing a list", "line 1 column 4", "-"},
      {R"({"count":1e999})", "number out of range", "line 1 column 14", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = json_from_text(c.text, read_sample);
    ASSERT_FALSE(from_text.ok());
    EXPECT_EQ(from_text.error(), std::string(c.message) + " at " + c.where);
    if (std::string_view(c.value_message) == "-") continue;
    auto from_value = json_from_value(nlohmann::json::parse(c.text), read_sample);
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error(), *c.value_message ? c.value_message : c.message);
  }
}

TEST(JsonReader, ReadsObjectsAndArraysWithDefaultsForWhatIsLeftOff) {
  const char* inputs[] = {
      R"({"x":{"y":[null,{"z":"}"}]},"name":"n\u00e9\ud83d\ude00","count":7,"stamps":[1,2]})",
      R"( [7, 2, true, "n\u00e9\ud83d\ude00", null, [1, 2]] )",
  };
  for (const char* text : inputs) {
    SCOPED_TRACE(text);
    auto from_text = json_from_text(text, read_sample);
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    auto from_value = json_from_value(nlohmann::json::parse(text), read_sample);
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    for (const Sample* s : {&from_text.value(), &from_value.value()}) {
      EXPECT_EQ(s->count, 7u);
      EXPECT_EQ(s->level, 2);
      EXPECT_TRUE(s->on);
      EXPECT_EQ(s->name, "n\xC3\xA9\xF0\x9F\x98\x80");
      EXPECT_FALSE(s->shell.has_value());
      EXPECT_EQ(s->stamps, (std::vector<std::uint64_t>{1, 2}));
    }
  }
  auto short_array = json_from_text(R"([1,0,false,"a"])", read_sample);
  ASSERT_TRUE(short_array.ok()) << short_array.error();
  EXPECT_EQ(short_array->level, 0);
  EXPECT_FALSE(short_array->on);
  EXPECT_TRUE(short_array->stamps.empty());
}

TEST(JsonReader, ElidedStringsKeepTheirContentsOutOfMessages) {
  auto read = [](JsonIn& in) {
    in.set_elide_strings(true);
    return read_sample(in);
  };
  auto result = json_from_text(R"({"name":"","count":"sk-secret"})", read);
  EXPECT_EQ(result.error(),
            "invalid type: string \"\xE2\x80\xA6\", expected u32 at line 1 column 30");
}

TEST(JsonReader, NestingDeeperThan128Fails) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json_parse(ok).ok()) << json_parse(ok).error();
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(json_parse(deep).error(), "recursion limit exceeded at line 1 column 129");
  // The limit also holds for values that a reading skips; the record's own object is a level.
  std::string skipped = R"({"count":1,"name":"","x":)" + ok + "}";
  EXPECT_EQ(json_from_text(skipped, read_sample).error(),
            "recursion limit exceeded at line 1 column 153");
}

TEST(JsonReader, ATextReaderTakesADepthOfItsOwn) {
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  auto skip_all = [](const std::string& text, std::size_t depth) -> std::string {
    try {
      JsonTextReader in(text, depth);
      in.skip();
      in.finish();
      return "read";
    } catch (const JsonError& error) {
      return error.what();
    }
  };
  EXPECT_EQ(skip_all(nested(3), 3), "read");
  EXPECT_EQ(skip_all(nested(4), 3), "recursion limit exceeded at line 1 column 4");
}

// Long strings are scanned many bytes at a time (16, 32 and 64): a quotation mark, reverse solidus,
// control character or broken UTF-8 is met wherever it stands in a block or on its edges.
TEST(JsonReader, LongStringsAreReadWholeAndStopAtTheirFaults) {
  for (std::size_t at = 0; at < 150; ++at) {
    SCOPED_TRACE(at);
    std::string value(150, 'a');
    value[at] = '\n';
    value.insert(at == 0 ? 0 : at - 1, "\xC3\xA9\"\\");
    auto read = json_parse(nlohmann::json(value).dump());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), value);

    std::string raw = "\"" + std::string(150, 'a') + "\"";
    raw[1 + at] = '\x01';
    EXPECT_NE(json_parse(raw).error().find("control character"), std::string::npos);
    raw[1 + at] = '\xFF';
    EXPECT_NE(json_parse(raw).error().find("invalid unicode code point"), std::string::npos);
    raw[1 + at] = '"';
    EXPECT_EQ(json_parse(raw).error().substr(0, 19), "trailing characters");
  }
}

TEST(JsonReader, StringViewsLieInTheTextUnlessEscaped) {
  const std::string text = R"(["plain","es\/caped",1])";
  JsonTextReader in(text);
  in.begin_array();
  bool in_text = false;
  ASSERT_TRUE(in.next_element());
  std::string_view plain = in.read_string_view(in_text);
  EXPECT_TRUE(in_text);
  EXPECT_EQ(plain.data(), text.data() + 2);
  EXPECT_EQ(plain, "plain");
  ASSERT_TRUE(in.next_element());
  EXPECT_EQ(in.read_string_view(in_text), "es/caped");
  EXPECT_FALSE(in_text);
  ASSERT_TRUE(in.next_element());
  try {
    in.read_string_view(in_text);
    ADD_FAILURE() << "a number read as a string";
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "invalid type: integer `1`, expected a string at line 1 column 22");
  }
}

TEST(JsonReader, ParsesGenericValuesWithAllNumberForms) {
  auto parsed =
      json_parse(R"( {"b":[18446744073709551615,-9223372036854775808,-0,1.5e3,"\/"],"a":null} )");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const nlohmann::json& v = parsed.value();
  EXPECT_EQ(v["b"][0].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(v["b"][1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v["b"][2].is_number_unsigned());
  EXPECT_EQ(v["b"][3].get<double>(), 1500.0);
  EXPECT_EQ(v["b"][4], "/");
  EXPECT_TRUE(v["a"].is_null());
}

TEST(JsonReader, NumberTextIsTheNumberAsWritten) {
  auto text_of = [](std::string_view text) {
    return json_from_text(text, [](JsonIn& in) { return in.read_number_text(); });
  };
  for (const char* number : {"12345678901234567890123", "-12345678901234567890123",
                             "18446744073709551615", "7.0", "1e2", "-0", "0.10"}) {
    EXPECT_EQ(text_of(std::string(" ") + number + " ").value(), number);
  }
  EXPECT_EQ(text_of(R"("7")").error(),
            "invalid type: string \"7\", expected a number at line 1 column 3");
  // A parsed value has no text of its own: the writer's text stands for it.
  auto from_value = json_from_value(nlohmann::json::parse("[7, 2.5]"), [](JsonIn& in) {
    std::vector<std::string> out;
    in.begin_array();
    while (in.next_element()) out.push_back(in.read_number_text());
    return out;
  });
  EXPECT_EQ(from_value.value(), (std::vector<std::string>{"7", "2.5"}));
}

TEST(JsonReader, SignedAndFloatingReadsTakeTheirRanges) {
  auto i64 = [](std::string_view text) {
    return json_from_text(text, [](JsonIn& in) { return in.read_i64(); });
  };
  EXPECT_EQ(i64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(i64("9223372036854775808").error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  auto f64 = json_from_text("[3, -2.5]", [](JsonIn& in) {
    std::vector<double> out;
    in.begin_array();
    while (in.next_element()) out.push_back(in.read_f64());
    return out;
  });
  EXPECT_EQ(f64.value(), (std::vector<double>{3.0, -2.5}));
}

}  // namespace
}  // namespace qor::base
