/*
 * Checks how a record of seven boolean flags is read from JSON text, read from an already parsed
 * value, and written back out. Both readers run over the same tables of inputs and must give the
 * same records; their error messages are compared separately, because the text reader adds a
 * position and can stop earlier. Expected records come from a helper that clears one flag by
 * position, so these tests depend on the order of the flags.
 */
#include "qor/agent/guardrails.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qor/base/json_writer.h"

namespace qor::agent {
namespace {

// Relies on a default record having all flags true and on `guardrail_flag` returning a reference.
// Positions count from 0 in record order: 2 is `askRemote`, 6 is `askDestructive`.
Guardrails all_true_but(std::size_t index) {
  Guardrails g;
  guardrail_flag(g, index) = false;
  return g;
}

TEST(Guardrails, ReadsObjectsAndArraysWithAbsentFlagsTrue) {
  struct Case {
    const char* text;
    Guardrails expected;
  };
  Guardrails none_but_last{false, false, false, false, false, false, true};
  // Unknown keys are skipped and names match by exact case, so `AskRemote` leaves flag 2 true.
  // Arrays fill flags by position and a short one leaves the rest true: six `false` entries still
  // leave the last flag set.
  const Case cases[] = {
      {"{}", Guardrails{}},
      {R"({"askRemote":false})", all_true_but(2)},
      {R"({"note":{"x":[1]},"askDestructive":false,"AskRemote":false})", all_true_but(6)},
      {"[]", Guardrails{}},
      {"[false]", all_true_but(0)},
      {"[false,false,false,false,false,false]", none_but_last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = guardrails_from_str(c.text);
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(from_text.value(), c.expected);
    auto from_value = guardrails_from_value(nlohmann::json::parse(c.text));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(from_value.value(), c.expected);
  }
}

TEST(Guardrails, FailuresNameTheFlagOrTheRecord) {
  struct Case {
    const char* text;
    const char* text_message;
    const char* value_message;  // null: a parsed value cannot hold the input
  };
  // Columns count from 1 and mark where reading stopped: 30 is the closing quote of the repeated
  // key, 21 the last letter of `null`. With eight elements the text reader stops at 37, where the
  // eighth begins, while the value reader can report the full length.
  const Case cases[] = {
      {R"({"askRemote":false,"askRemote":true})", "duplicate field `askRemote` at line 1 column 30",
       nullptr},
      {R"({"refuseSecrets":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 18",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"refuseSecrets":null})", "invalid type: null, expected a boolean at line 1 column 21",
       "invalid type: null, expected a boolean"},
      {"[true,true,true,true,true,true,true,true]", "trailing characters at line 1 column 37",
       "invalid length 8, expected fewer elements in array"},
      {R"("on")", "invalid type: string \"on\", expected struct Guardrails at line 1 column 4",
       "invalid type: string \"on\", expected struct Guardrails"},
      {"true", "invalid type: boolean `true`, expected struct Guardrails at line 1 column 4",
       "invalid type: boolean `true`, expected struct Guardrails"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(guardrails_from_str(c.text).error(), c.text_message);
    if (c.value_message) {
      EXPECT_EQ(guardrails_from_value(nlohmann::json::parse(c.text)).error(), c.value_message);
    }
  }
}

TEST(Guardrails, WritesTheSevenFlagsInRecordOrder) {
  base::JsonWriter writer;
  write_guardrails(writer, all_true_but(3));
  EXPECT_EQ(
      writer.text(),
      R"({"containWorkspace":true,"refuseSecrets":true,"askRemote":true,)"
      R"("askContainer":false,"askDatabase":true,"askCredential":true,"askDestructive":true})");
  // Round trips through text and through a value fail if a writer and its reader disagree on a
  // flag's name.
  EXPECT_EQ(guardrails_from_str(writer.text()).value(), all_true_but(3));
  EXPECT_EQ(guardrails_from_value(guardrails_to_value(all_true_but(5))).value(), all_true_but(5));
}

}  // namespace
}  // namespace qor::agent
