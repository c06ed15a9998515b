#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "command_call.h"
#include "core/command.h"
#include "core/dispatcher.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

using nlohmann::json;
using qor::testing::TempTree;

using Answer = CommandResult;

const std::string kPatch =
    "<<<QUORVANE-PATCH file=a.ts>>>\n@@ anchor\na\n+++ insert\nb\n<<<END QUORVANE-PATCH>>>\n";

TEST(PatchCommands, PatchPlanAnswersOutcomesInTheirKeyOrder) {
  TempTree tree;
  tree.write("a.ts", "a\n");
  std::string root = tree.path().string();
  for (json optional : {json::object(), json{{"allowed", nullptr}, {"expect", nullptr}},
                        json{{"allowed", json::array()}, {"expect", json::array()}}}) {
    json args = optional;
    args["root"] = root;
    args["answer"] = kPatch;
    Answer answer = call_command("patch_plan", args);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["blocks"], 1);
    EXPECT_EQ(answer.value["none"], false);
    ASSERT_EQ(answer.value["outcomes"].size(), 1u);
    EXPECT_EQ(answer.value["outcomes"][0]["verdict"], "ok");
    EXPECT_EQ(answer.value["outcomes"][0]["newText"], "a\nb\n");
  }
  Answer none = call_command("patch_plan", {{"root", root}, {"answer", "no edits"}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, json::parse(R"({"outcomes":[],"blocks":0,"none":true})"));
}

TEST(PatchCommands, ArgumentErrors) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"patch_plan",
            {{"answer", "x"}},
            "invalid args `root` for command `patch_plan`: command patch_plan missing required "
            "key root"},
           {"whole_file_plan",
            {{"root", "/tmp"}},
            "invalid args `answer` for command `whole_file_plan`: command whole_file_plan "
            "missing required key answer"},
           {"patch_plan",
            {{"root", "/tmp"}, {"answer", "x"}, {"allowed", "a.ts"}},
            "invalid args `allowed` for command `patch_plan`: invalid type: string \"a.ts\", "
            "expected a sequence"},
           {"whole_file_plan",
            {{"root", "/tmp"}, {"answer", "x"}, {"expect", {{{"rel", "a"}, {"mtimeMs", 1.5}}}}},
            "invalid args `expect` for command `whole_file_plan`: invalid type: floating point "
            "`1.5`, expected u64"},
       }) {
    Answer answer = call_command(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
  }
}

TEST(PatchCommands, WholeFilePlanAnswersOutcomesAndSkippedFences) {
  TempTree tree;
  std::string answer_text = "```ts path=src/new.ts\nx\n```\nA sample:\n```js\n1\n```\n";
  Answer answer = call_command("whole_file_plan", {{"root", tree.path().string()},
                                                   {"answer", answer_text},
                                                   {"expect", {{"src/new.ts", nullptr, 5}}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["fences"], 2);
  EXPECT_EQ(answer.value["none"], false);
  ASSERT_EQ(answer.value["outcomes"].size(), 1u);
  const json& outcome = answer.value["outcomes"][0];
  EXPECT_EQ(outcome["verdict"], "ok");
  EXPECT_EQ(outcome["isNew"], true);
  EXPECT_EQ(outcome["signal"], "info-string");
  EXPECT_EQ(outcome["language"], "ts");
  EXPECT_EQ(answer.value["skipped"],
            json::parse(R"([{"language":"js","lines":1,"why":"no path evidence, so it is a code )"
                        R"(sample rather than a file","line":5}])"));
}

}  // namespace
}  // namespace qor::shell
