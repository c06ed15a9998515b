/*
 * Checks the records read from JSON and written back to it. Launch configs and breakpoints come
 * from text through strict readers, which refuse a bad field with a message. Stack frames and
 * variables come from adapter responses through lenient ones, which put zeros, empty texts or no
 * value where a field is missing or has the wrong type. The written JSON is compared as text, so
 * the order of its keys is part of the check.
 */
#include "qor/dap/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qor::dap {
namespace {

// Reads from text rather than from a parsed object, which holds one value per key and could no
// longer show a duplicate.
base::JsonResult<LaunchConfig> config_of(std::string_view text) {
  return base::json_from_text(text, read_launch_config);
}

base::JsonResult<std::vector<SourceBreakpoint>> breakpoints_of(std::string_view text) {
  return base::json_from_text(text, read_source_breakpoints);
}

TEST(LaunchConfigReader, TakesEveryFieldAndIgnoresUnknownKeys) {
  // The null pythonPath must read as no value, while name and request are the unknown keys to pass
  // over.
  auto config = config_of(
      R"({"language":"python","program":"/p/a.py","pythonPath":null,"cwd":"/p","binary":"b",)"
      R"("args":["x"],"env":{"K":"V"},"stopOnEntry":true,"name":"n","request":"launch"})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->language, "python");
  EXPECT_EQ(config->program, "/p/a.py");
  EXPECT_EQ(config->python_path, std::nullopt);
  EXPECT_EQ(config->cwd, "/p");
  EXPECT_EQ(config->binary, "b");
  EXPECT_EQ(config->args, std::vector<std::string>{"x"});
  EXPECT_EQ(config->env.at("K"), "V");
  EXPECT_TRUE(config->stop_on_entry);
}

TEST(LaunchConfigReader, DefaultsTheOptionalFields) {
  // Absent and null read alike wherever null is allowed: a null env is no extra variables.
  for (const char* text :
       {R"({"language":"rust","program":"cargo"})",
        R"({"language":"rust","program":"cargo","pythonPath":null,"cwd":null,"binary":null,)"
        R"("env":null})"}) {
    auto config = config_of(text);
    ASSERT_TRUE(config) << text << " gave " << config.error();
    EXPECT_TRUE(config->args.empty());
    EXPECT_TRUE(config->env.empty());
    EXPECT_FALSE(config->stop_on_entry);
    EXPECT_FALSE(config->cwd);
    EXPECT_FALSE(config->python_path);
    EXPECT_FALSE(config->binary);
  }
}

TEST(LaunchConfigReader, RefusesBadConfigs) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Null is refused for stopOnEntry, args and the required fields, though env accepts it.
  // Duplicates are refused inside env as well as at the top level.
  const Case cases[] = {
      {R"({"program":"a"})", "missing field `language`"},
      {R"({"language":"python"})", "missing field `program`"},
      {R"({"language":"python","program":"a","program":"b"})", "duplicate field `program`"},
      {R"({"language":"python","program":"a","stopOnEntry":null})", "invalid type: null"},
      {R"({"language":"python","program":"a","args":null})", "invalid type: null"},
      {R"({"language":null,"program":"a"})", "invalid type: null"},
      {R"({"language":"python","program":"a","env":{"K":"1","K":"2"}})", "duplicate field `K`"},
      {R"({"language":"python","program":"a","args":[1]})", "invalid type: integer `1`"},
  };
  for (const Case& c : cases) {
    auto config = config_of(c.text);
    ASSERT_FALSE(config) << c.text;
    // Looks for a part of the message only, so the reader may add more detail around it.
    EXPECT_NE(config.error().find(c.error), std::string::npos)
        << c.text << " gave " << config.error();
  }
}

TEST(SourceBreakpointReader, ReadsLinesUpToTheU32Limit) {
  // 4294967295 is 2^32 - 1, the largest line that fits. The next number, in the bad list below,
  // must be refused and not wrap to 0.
  auto list = breakpoints_of(R"([{"path":"/a.py","line":4294967295,"condition":null},)"
                             R"({"path":"/a.py","line":1,"hitCondition":"3"}])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].line, 4294967295u);
  EXPECT_FALSE((*list)[0].condition);
  EXPECT_EQ((*list)[1].hit_condition, "3");

  // In turn: too large, negative, missing, given twice, and an object where a list is expected.
  for (const char* bad : {R"([{"path":"/a","line":4294967296}])", R"([{"path":"/a","line":-1}])",
                          R"([{"path":"/a"}])", R"([{"path":"/a","line":1,"line":2}])",
                          R"({"path":"/a","line":1})"}) {
    EXPECT_FALSE(breakpoints_of(bad)) << bad;
  }
}

TEST(StackFrames, ComeFromTheResponseWithZerosForWrongTypes) {
  auto response = nlohmann::json::parse(R"({"body":{"stackFrames":[
      {"id":5,"name":"f","source":{"path":"/a.py"},"line":3,"column":1},
      {"id":-1,"name":7,"source":{},"line":1.5,"column":4294967297},
      "not a frame"]}})");
  std::vector<DapStackFrame> frames = dap_stack_frames_from_response(response);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (DapStackFrame{5, "f", "/a.py", 3, 1}));
  EXPECT_EQ(frames[1], (DapStackFrame{0, "", std::nullopt, 0, 1}));
  // An entry that is no object still yields a default frame, so the list keeps its length and
  // positions.
  EXPECT_EQ(frames[2], DapStackFrame{});
  // A response without a body gives an empty list, not an error.
  EXPECT_TRUE(dap_stack_frames_from_response(nlohmann::json::parse(R"({"success":true})")).empty());
  // The first frame's text with its opening bracket and trailing comma is 62 characters long, so
  // only that frame is compared.
  EXPECT_EQ(dap_stack_frames_json(frames).substr(0, 62),
            R"([{"id":5,"name":"f","sourcePath":"/a.py","line":3,"column":1},)");
}

TEST(Variables, ComeFromTheResponseInRecordOrder) {
  auto response = nlohmann::json::parse(
      R"({"body":{"variables":[{"name":"x","value":"41","type":"int","variablesReference":0},
                                {"name":"d","value":"{}","variablesReference":9}]}})");
  std::vector<DapVariable> variables = dap_variables_from_response(response);
  ASSERT_EQ(variables.size(), 2u);
  // The second variable came without a type: it is held as no value and written as null, not left
  // out. The type is also written last, although the response had it before variablesReference.
  EXPECT_EQ(variables[1], (DapVariable{"d", "{}", 9, std::nullopt}));
  EXPECT_EQ(dap_variables_json(variables),
            R"([{"name":"x","value":"41","variablesReference":0,"type":"int"},)"
            R"({"name":"d","value":"{}","variablesReference":9,"type":null}])");
}

}  // namespace
}  // namespace qor::dap
