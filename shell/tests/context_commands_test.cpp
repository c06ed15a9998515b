/*
 * Runs the context_* commands on small temporary trees and checks which files they pick, withhold
 * or leave out, how they refuse bad input, and where the tree file is written. Each call goes
 * through the dispatcher on a new App, so the cases share no App state. Answers are parsed again
 * with their key order kept, because that order is part of what is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "command_call.h"
#include "context/artifacts_dir.h"
#include "core/dispatcher.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using qor::testing::TempTree;

// Uses ordered_json where CommandResult has a plain json, which would sort the keys and hide the
// order the command wrote.
struct Answer {
  bool ok = false;
  ordered_json value;
};

// Calls an async command and waits for its one answer.
Answer call(const std::string& command, nlohmann::json args) {
  App app;
  std::optional<CommandAnswer> answer = call_and_wait(app, command, std::move(args));
  // An unanswered call has already failed the test by now and gives a failed answer with a null
  // value.
  if (!answer) return {};
  return {answer->ok, ordered_json::parse(answer->text)};
}

TEST(ContextCommandsTest, SelectUsesTheWorkspaceFilters) {
  TempTree tree;
  tree.write("README.md", "# demo");
  tree.write("config/id_rsa.pub", "key");
  tree.write(".github/ci.yml", "x");
  tree.write("venv/lib/x.py", "x");
  tree.write("src/parser.ts", "x");
  std::string root = tree.path().string();
  // Of the five files only src/parser.ts matches the query. It is picked although maxFiles is 0,
  // so 0 does not mean "no files".
  Answer answer =
      call("context_select", {{"root", root}, {"query", "the parser"}, {"maxFiles", 0}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["picked"].size(), 1u);
  EXPECT_EQ(answer.value["picked"][0]["rel"], "src/parser.ts");
  ASSERT_EQ(answer.value["withheld"].size(), 1u);
  // The key file is reported as withheld and not silently dropped, while .github and venv do not
  // even appear in the tree text.
  EXPECT_EQ(answer.value["withheld"][0]["rel"], "config/id_rsa.pub");
  EXPECT_EQ(answer.value["tree"].get<std::string>().find(".github"), std::string::npos);
  EXPECT_EQ(answer.value["tree"].get<std::string>().find("venv"), std::string::npos);
  // The answer starts with root, which a sorted json would have put after picked.
  EXPECT_EQ(answer.value.begin().key(), "root");
}

TEST(ContextCommandsTest, ArgumentAndRootFailures) {
  TempTree tree;
  tree.write("file.txt", "x");
  std::string file = tree.path().string() + "/file.txt";
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string sentence;
  };
  // An empty sentence means that only the failure is checked, not its wording, as for the negative
  // maxFiles. The first two cases give a file as the root, which exists but is no directory.
  for (const Case& c : std::vector<Case>{
           {"context_select", {{"root", file}, {"query", "q"}}, "not a directory: " + file},
           {"context_tree_file", {{"root", file}}, "not a directory: " + file},
           {"context_select",
            {{"root", tree.path().string()}},
            "invalid args `query` for command `context_select`: command context_select missing "
            "required key query"},
           {"context_select",
            {{"root", tree.path().string()}, {"query", "q"}, {"maxFiles", -1}},
            ""},
       }) {
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    if (!c.sentence.empty()) {
      EXPECT_EQ(answer.value, c.sentence) << c.args;
    }
  }
  // Null optional arguments read as absent.
  Answer nulls = call("context_select", {{"root", tree.path().string()},
                                         {"query", "q"},
                                         {"maxFiles", nullptr},
                                         {"scopeHint", nullptr}});
  EXPECT_TRUE(nulls.ok) << nulls.value;
}

TEST(ContextCommandsTest, TreeFileGoesToTheArtifactsFolder) {
  TempTree tree;
  tree.write("x.md", "x");
  Answer answer = call("context_tree_file", {{"root", tree.path().string()}});
  ASSERT_TRUE(answer.ok) << answer.value;
  std::string error;
  std::optional<fs::path> folder = copilot_artifacts_dir(&error);
  // Stops the test here if the folder is not available, since the next line reads the optional.
  ASSERT_TRUE(folder) << error;
  fs::path file = *folder / "workspace-tree.txt";
  // The tree file lands in the artifacts folder and not in the root that was scanned, and rel is
  // relative to that folder.
  EXPECT_EQ(answer.value["path"], file.string());
  EXPECT_EQ(answer.value["rel"], "workspace-tree.txt");
  EXPECT_EQ(answer.value["bytes"], fs::file_size(file));
  // The scanned tree holds one file, x.md, and its text has two lines.
  EXPECT_EQ(answer.value["lines"], 2);
}

}  // namespace
}  // namespace qor::shell
