/*
 * Checks the texts and parameters used to drive the page's message composer: readiness refusals,
 * key sequences, focus and clear results, and the expressions sent to the page. The key sequences
 * are run through plan_key_event, so the events built here and the planner declared in
 * devtools_methods.h have to agree. No page is needed, because the checks compare returned values
 * and parsed JSON.
 */
#include "qor/copilot/composer_steps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qor/copilot/devtools_methods.h"

namespace qor::copilot {
namespace {

using nlohmann::json;

TEST(ComposerSteps, ReadyRefusals) {
  EXPECT_EQ(ready_refusal("ready"), std::nullopt);
  EXPECT_EQ(ready_refusal("busy"),
            "Copilot is still answering; it will not accept a new message until it finishes");
  EXPECT_EQ(ready_refusal("no-bridge"), "the page has not run the bridge script yet");
  EXPECT_EQ(ready_refusal("no-control"),
            "the send control was not found on the page -- refusing to press blind");
  // This text is pinned by its length, by the run of spaces before the bracket and by having no
  // line break, instead of being written out again. A reworded or reflowed message fails here.
  std::string disabled = *ready_refusal("send-disabled");
  EXPECT_EQ(disabled.size(), 161u);
  EXPECT_NE(disabled.find("yet                  (attachments"), std::string::npos);
  EXPECT_EQ(disabled.find('\n'), std::string::npos);
  // An answer outside the known words is a refusal that quotes it. The empty answer goes the same
  // way and leaves empty brackets, so silence is not taken for ready.
  EXPECT_EQ(ready_refusal("error: boom"),
            "the page could not be asked whether it is ready (error: boom)");
  EXPECT_EQ(ready_refusal(""), "the page could not be asked whether it is ready ()");
}

TEST(ComposerSteps, KeyEventsPlanAsTheLayerCarriesThemOut) {
  const auto& enter = enter_key_events();
  ASSERT_EQ(enter.size(), 3u);
  // Enter is sent as three events, but the middle one plans to nothing. If it also planned a
  // press, one Enter would press the key twice.
  KeyAction actions[] = {KeyAction::press, KeyAction::none, KeyAction::release};
  for (std::size_t i = 0; i < 3; ++i) {
    json event = json::parse(enter[i]);
    EXPECT_EQ(event["text"], "\r");
    EXPECT_EQ(event["windowsVirtualKeyCode"], 13);
    EXPECT_FALSE(event.contains("modifiers"));
    std::string error;
    auto plan = plan_key_event(enter[i], &error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->action, actions[i]);
    EXPECT_EQ(plan->key, "Enter");
  }

  const auto& clear = clear_key_events();
  ASSERT_EQ(clear.size(), 4u);
  std::string error;
  auto select = plan_key_event(clear[0], &error);
  ASSERT_TRUE(select) << error;
  EXPECT_EQ(select->action, KeyAction::press);
  EXPECT_TRUE(select->control);
  EXPECT_EQ(select->commands, std::vector<std::string>{"selectAll"});
  // The second event keeps the control modifier (2) but leaves out the command, so selectAll is
  // carried by the press alone.
  EXPECT_FALSE(json::parse(clear[1]).contains("commands"));
  EXPECT_EQ(json::parse(clear[1])["modifiers"], 2);
  EXPECT_EQ(plan_key_event(clear[2], &error)->key, "Delete");
  EXPECT_EQ(plan_key_event(clear[3], &error)->action, KeyAction::release);
}

TEST(ComposerSteps, AnswersAndParameters) {
  // Outer whitespace goes first, then the surrounding quotes. An answer without quotes passes
  // through unchanged.
  EXPECT_EQ(bare_answer("  \"ok\" \n"), "ok");
  EXPECT_EQ(bare_answer("no-control"), "no-control");
  EXPECT_EQ(bare_answer("\"\""), "");
  EXPECT_TRUE(focus_found_composer(true, R"({"result":{"type":"string","value":"ok"}})"));
  EXPECT_FALSE(focus_found_composer(true, R"({"result":{"type":"string","value":"no-composer"}})"));
  EXPECT_FALSE(focus_found_composer(true, R"({"result":{"type":"string","value":"no-bridge"}})"));
  EXPECT_FALSE(focus_found_composer(false, "{}"));
  EXPECT_EQ(clear_outcome("0"), "ok");
  // The answer is the number of characters left, bare or quoted, and 0 means cleared. Text that is
  // not a number is reported as -1, so an unreadable answer cannot pass as success.
  EXPECT_EQ(clear_outcome("\"3\""), "refused: 3 character(s) survived select-all + delete");
  EXPECT_EQ(clear_outcome("-1"), "refused: -1 character(s) survived select-all + delete");
  EXPECT_EQ(clear_outcome("what"), "refused: -1 character(s) survived select-all + delete");

  EXPECT_EQ(
      evaluate_params(kFocusExpression),
      R"({"expression":"window.__qorCopilot ? window.__qorCopilot.focus() : 'no-bridge'","returnByValue":true})");
  EXPECT_EQ(insert_text_params(""), R"({"text":""})");
  // The text becomes a JavaScript string literal, so the quote, the backslash and the line break
  // are escaped. Unescaped, a quote in the message would end the literal early.
  EXPECT_EQ(insert_expression("a\"b\\\nc"),
            "window.__qorCopilot ? window.__qorCopilot.insert(\"a\\\"b\\\\\\nc\") : 'no-bridge'");
}

}  // namespace
}  // namespace qor::copilot
