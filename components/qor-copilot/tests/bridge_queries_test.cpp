/*
 * Pins the exact JavaScript sent to the page's bridge and the reading of its short answers. Whole
 * strings are compared, because the page runs them as they are, and the fallback after the colon
 * is what comes back when the bridge is absent.
 */
#include "qor/copilot/bridge_queries.h"

#include <gtest/gtest.h>

namespace qor::copilot {
namespace {

TEST(BridgeQueries, ExpressionsAreGuardedWithTheirFallbacks) {
  EXPECT_EQ(settled_expression(900, 0),
            "window.__qorCopilot ? window.__qorCopilot.settled(900, 0) : 'no-bridge'");
  EXPECT_EQ(thread_state_expression("", 900),
            "window.__qorCopilot ? window.__qorCopilot.threadState(\"\", 900) : 'no-bridge'");
  // An argument cannot end the literal it is written into.
  EXPECT_EQ(thread_state_expression("a\"b\\c</script>", 5),
            "window.__qorCopilot ? window.__qorCopilot.threadState(\"a\\\"b\\\\c</script>\", 5) : "
            "'no-bridge'");
  EXPECT_EQ(choose_model_expression("Opus\n"),
            "window.__qorCopilot ? window.__qorCopilot.chooseModel(\"Opus\\n\") : 'no-bridge'");

  auto count = bridge_query("copilot_answer_count");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->kind, AnswerKind::count);
  // The fallback is -1 and not 'no-bridge', so a missing bridge still answers with something
  // parse_count accepts.
  EXPECT_EQ(count->expression, "window.__qorCopilot ? window.__qorCopilot.answerCount() : -1");
  EXPECT_EQ(bridge_query("copilot_response")->kind, AnswerKind::text);
  EXPECT_FALSE(bridge_query("copilot_settled"));  // takes arguments: built above
  EXPECT_FALSE(bridge_query("copilot_eval"));
}

// parse_count takes outer spaces and one sign, but the rest must be digits that fit 64 bits. The
// lowest value passes, while 9223372036854775808, one above the highest, fails.
TEST(BridgeQueries, CountsAndFlags) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"12", 12},
      {" 12 ", 12},
      {"-1", -1},
      {"+7", 7},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"no-bridge", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto count = parse_count(c.text);
    if (c.value) {
      ASSERT_TRUE(count) << c.text;
      EXPECT_EQ(count.value(), *c.value);
    } else {
      ASSERT_FALSE(count) << c.text;
      // The error quotes the answer untouched, so "no-bridge" stays visible in the message.
      EXPECT_EQ(count.error(),
                "the page did not answer with a count (" + std::string(c.text) + ")");
    }
  }
  // The first argument becomes the key of the flag, and the state stands beside it.
  EXPECT_EQ(flag_record_json("settled", true, "settled-unanchored"),
            R"({"settled":true,"state":"settled-unanchored"})");
  EXPECT_TRUE(is_settled_state("settled-unanchored"));
  EXPECT_FALSE(is_settled_state("busy"));
}

}  // namespace
}  // namespace qor::copilot
