/*
 * Checks how a page expression is wrapped for evaluation and how its answer is reduced to one
 * record of ok, kind, value and route. Two routes lead there: eval_result_json reads the wrapper's
 * own JSON, while eval_reply_json first unpacks a DevTools reply. Some replies are built with the
 * functions from devtools_methods.h, so both sides must keep the same shape.
 */
#include "qor/copilot/eval_wrapper.h"

#include <gtest/gtest.h>

#include "qor/copilot/devtools_methods.h"

namespace qor::copilot {
namespace {

TEST(EvalWrapper, ExpressionGoesInTrimmedBetweenParentheses) {
  std::string wrapped = wrap_eval_expression("  document.title \n");
  // The line break before the closing parenthesis matters: without it, an expression ending in a
  // // comment would swallow the parenthesis.
  EXPECT_NE(wrapped.find("const value = (document.title\n);"), std::string::npos);
  EXPECT_NE(wrapped.find("truncated at 4000 characters"), std::string::npos);
  EXPECT_TRUE(wrapped.starts_with("(() => {"));
  EXPECT_TRUE(wrapped.ends_with("})()"));
}

TEST(EvalWrapper, ResultsOfBothRoutes) {
  EXPECT_EQ(eval_result_json(R"({"ok":true,"kind":"string","value":"Chat"})", "eval"),
            R"({"ok":true,"kind":"string","value":"Chat","route":"eval"})");
  // Members of the wrong type are replaced, not converted: the text "yes" becomes false and the
  // number 3 becomes an empty value. The missing kind becomes "unknown".
  EXPECT_EQ(eval_result_json(R"({"ok":"yes","value":3})", "eval"),
            R"({"ok":false,"kind":"unknown","value":"","route":"eval"})");
  EXPECT_EQ(eval_result_json("42", "eval"),
            R"({"ok":false,"kind":"error","value":"42","route":"eval"})");

  // The DevTools route, fed with what the layer itself answers.
  EXPECT_EQ(eval_reply_json(evaluate_result_json(
                "\"{\\\"ok\\\":true,\\\"kind\\\":\\\"number\\\",\\\"value\\\":\\\"42\\\"}\"")),
            R"({"ok":true,"kind":"number","value":"42","route":"cdp"})");
  EXPECT_EQ(eval_reply_json(evaluate_exception_json("Unexpected token ';'")),
            R"({"ok":false,"kind":"error","value":"Unexpected token ';'","route":"cdp"})");
  EXPECT_EQ(
      eval_reply_json(R"({"exceptionDetails":{}})"),
      R"({"ok":false,"kind":"error","value":"the expression could not be parsed","route":"cdp"})");
  // A reply whose value is not the wrapper's string is returned whole as the error value, so the
  // unexpected answer stays visible.
  EXPECT_EQ(
      eval_reply_json(R"({"result":{"type":"number","value":1}})"),
      R"({"ok":false,"kind":"error","value":"{\"result\":{\"type\":\"number\",\"value\":1}}","route":"cdp"})");
  EXPECT_EQ(eval_reply_json("nope"), R"({"ok":false,"kind":"error","value":"nope","route":"cdp"})");
}

}  // namespace
}  // namespace qor::copilot
