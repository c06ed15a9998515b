/*
 * Checks the layer that answers DevTools-style calls: which method names it accepts, how plain
 * values are wrapped into DevTools-shaped replies, and how key event parameters become a plan. A
 * plan holds an action, the key, its code, the control flag and editing commands. When planning
 * fails, the returned value is empty and the reason is written through the error pointer.
 */
#include "qor/copilot/devtools_methods.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qor::copilot {
namespace {

TEST(DevtoolsMethods, OnlyTheLayersMethodsAreReachable) {
  for (std::string_view method :
       {"Runtime.evaluate", "Input.insertText", "Input.dispatchKeyEvent",
        "Emulation.setFocusEmulationEnabled", "DOM.getDocument", "DOM.querySelectorAll",
        "DOM.setFileInputFiles", "Browser.setDownloadBehavior", "Page.captureScreenshot"}) {
    EXPECT_TRUE(is_supported_devtools_method(method)) << method;
  }
  // Session readers and near-misses stay out.
  for (std::string_view method : {"Network.getAllCookies", "Storage.getCookies", "runtime.evaluate",
                                  "Runtime.evaluate ", "", "Page"}) {
    // Names are compared exactly. A lower-case first letter, a trailing space or a bare domain
    // name is enough to be refused.
    EXPECT_FALSE(is_supported_devtools_method(method)) << method;
  }
  EXPECT_EQ(unsupported_devtools_method_text("Network.getAllCookies"),
            "unsupported DevTools method: Network.getAllCookies");
}

TEST(DevtoolsMethods, ResultsHaveTheDevtoolsShape) {
  // The result travels as a JSON string and not as a nested object, so a caller has to parse it a
  // second time to reach its members.
  EXPECT_EQ(call_result_json({"{\"a\":1}", true}), R"({"ok":true,"result":"{\"a\":1}"})");
  EXPECT_EQ(call_result_json({"boom", false}), R"({"ok":false,"result":"boom"})");

  // The input is JSON text, and the type is derived from it the way JavaScript's typeof would name
  // it, so null is an "object". Empty text stands for undefined, and the reply then has no value
  // member at all.
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {"\"ready\"", R"({"result":{"type":"string","value":"ready"}})"},
      {"42", R"({"result":{"type":"number","value":42}})"},
      {"true", R"({"result":{"type":"boolean","value":true}})"},
      {"null", R"({"result":{"type":"object","value":null}})"},
      {"{\"n\":[1]}", R"({"result":{"type":"object","value":{"n":[1]}}})"},
      {"", R"({"result":{"type":"undefined"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate_result_json(c.value), c.expected) << c.value;

  // A thrown error is marked by exceptionDetails, while its message sits in result.description.
  // Readers of the reply depend on both places.
  auto thrown = nlohmann::json::parse(evaluate_exception_json("x is not defined"));
  EXPECT_TRUE(thrown.contains("exceptionDetails"));
  EXPECT_EQ(thrown["result"]["description"], "x is not defined");

  // The hex escape stops at P, which is no hex digit, so the input is four bytes. The first three
  // encode to "iVBO" and the last one to "Rw==".
  EXPECT_EQ(screenshot_result_json("\x89PNG"), R"({"data":"iVBORw=="})");
  EXPECT_EQ(document_result_json(1), R"({"root":{"nodeId":1}})");
  EXPECT_EQ(query_result_json({3, 4}), R"({"nodeIds":[3,4]})");
  EXPECT_EQ(query_result_json({}), R"({"nodeIds":[]})");
}

TEST(DevtoolsMethods, KeyEventsMapToPressReleaseOrNothing) {
  // Modifiers are a bit set in which 2 is control and 8 is shift. The value 10 is 8 + 2, so
  // control has to be found by testing its bit; comparing the whole number with 2 would miss it.
  struct Case {
    std::string params;
    KeyAction action;
    bool control;
  } cases[] = {
      {R"({"type":"rawKeyDown","key":"Enter","windowsVirtualKeyCode":13})", KeyAction::press,
       false},
      {R"({"type":"keyDown","key":"a","modifiers":2})", KeyAction::press, true},
      {R"({"type":"keyDown","key":"a","modifiers":8})", KeyAction::press, false},  // Shift
      {R"({"type":"keyDown","key":"a","modifiers":10})", KeyAction::press, true},
      {R"({"type":"char","text":"a"})", KeyAction::none, false},
      {R"({"type":"keyUp","key":"Enter"})", KeyAction::release, false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto plan = plan_key_event(c.params, &error);
    ASSERT_TRUE(plan) << c.params << ": " << error;
    EXPECT_EQ(plan->action, c.action) << c.params;
    EXPECT_EQ(plan->control, c.control) << c.params;
  }

  std::string error;
  auto enter =
      plan_key_event(R"({"type":"rawKeyDown","key":"Enter","windowsVirtualKeyCode":13})", &error);
  EXPECT_EQ(enter->key, "Enter");
  EXPECT_EQ(enter->windows_key_code, 13);

  auto select = plan_key_event(
      R"({"type":"keyDown","key":"a","modifiers":2,"commands":["selectAll"]})", &error);
  ASSERT_TRUE(select);
  EXPECT_EQ(select->commands, std::vector<std::string>{"selectAll"});
}

TEST(DevtoolsMethods, BadKeyEventsAreRefused) {
  // Malformed JSON and valid JSON that is not an object share one message. Commands are checked
  // for their shape first and then against the supported names, so "paste" is refused although the
  // list itself is well formed.
  struct Case {
    std::string params;
    std::string error;
  } cases[] = {
      {"[]", "Input.dispatchKeyEvent takes a JSON object of parameters"},
      {"{", "Input.dispatchKeyEvent takes a JSON object of parameters"},
      {R"({"key":"a"})", "Input.dispatchKeyEvent needs a type"},
      {R"({"type":"keyPress"})", "unknown key event type: keyPress"},
      {R"({"type":"keyDown","commands":"selectAll"})",
       "Input.dispatchKeyEvent commands must be a list of texts"},
      {R"({"type":"keyDown","commands":[1]})",
       "Input.dispatchKeyEvent commands must be a list of texts"},
      {R"({"type":"keyDown","commands":["paste"]})", "unsupported editing command: paste"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case keeps a message left by the previous one from satisfying the
    // comparison.
    std::string error;
    EXPECT_FALSE(plan_key_event(c.params, &error)) << c.params;
    EXPECT_EQ(error, c.error) << c.params;
  }
}

}  // namespace
}  // namespace qor::copilot
