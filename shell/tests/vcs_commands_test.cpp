/*
 * Runs the vcs_* commands against real git repositories built in temporary trees. Each test
 * prepares a repository through the shell, puts the needed states into an App, and compares the
 * JSON text of the answers. Status, log, branch and commit use the repository path in VcsState,
 * while blame and diff against head use the root in WorkspaceState.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_call.h"
#include "core/events.h"
#include "qor/testing/temp_tree.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"

namespace qor::shell {
namespace {

using nlohmann::json;
using qor::testing::TempTree;

// The text of an answer is JSON, so expected strings in these tests carry their own quotes.
std::optional<CommandAnswer> call(App& app, const std::string& command,
                                  json args = json::object()) {
  return call_and_wait(app, command, std::move(args));
}

TEST(VcsCommands, WithNoRepositoryOpenReadersAnswerEmptyAndWritersFail) {
  App app;
  app.states.emplace<VcsState>();
  for (const char* command : {"vcs_status", "vcs_log"}) EXPECT_EQ(call(app, command)->text, "[]");
  EXPECT_EQ(call(app, "vcs_diff", {{"path", "nowhere"}, {"staged", false}})->text, "[]");
  EXPECT_EQ(call(app, "vcs_branch")->text, "null");
  const std::pair<const char*, json> writers[] = {{"vcs_stage", {{"paths", json::array()}}},
                                                  {"vcs_unstage", {{"paths", json::array()}}},
                                                  {"vcs_commit", {{"message", "m"}}},
                                                  {"vcs_discard", {{"path", "a"}}}};
  for (const auto& [command, args] : writers) {
    auto answer = call(app, command, args);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, "\"No git repository open\"");
  }
  // Arguments are read before the slot.
  auto missing = call(app, "vcs_diff", {{"path", "x"}});
  EXPECT_EQ(missing->text,
            "\"invalid args `staged` for command `vcs_diff`: command vcs_diff missing required key "
            "staged\"");
  // A negative limit fails even here, where a vcs_log without arguments answers an empty list.
  EXPECT_FALSE(call(app, "vcs_log", {{"limit", -1}})->ok);
}

TEST(VcsCommands, AnswersInTheRecordsKeyOrder) {
  // Keeps the machine's system-wide git configuration from changing the results.
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  TempTree tree;
  std::string repo = tree.path().string();
  tree.write("a.txt", "a\n");
  // The branch name is fixed because vcs_branch is checked against "main". The identity is stored
  // in the repository since vcs_commit needs one later. The file is staged but not committed,
  // which gives the "A" status below.
  std::string setup = "cd '" + repo +
                      "' && git init -q -b main . && git config user.name T && "
                      "git config user.email t@example.invalid && git add a.txt";
  ASSERT_EQ(system(setup.c_str()), 0);
  App app;
  app.states.emplace<VcsState>().set_repo_path(repo);

  // Raw text is compared, not parsed JSON, because parsing would lose the key order being tested.
  EXPECT_EQ(call(app, "vcs_status")->text,
            R"([{"path":"a.txt","stagedStatus":"A","unstagedStatus":null}])");
  auto commit = call(app, "vcs_commit", {{"message", "first"}});
  ASSERT_TRUE(commit->ok) << commit->text;
  EXPECT_EQ(commit->text.size(), 9u);  // seven characters between quotes
  EXPECT_EQ(call(app, "vcs_branch")->text,
            R"({"name":"main","upstream":null,"ahead":0,"behind":0})");
  // A null limit counts as no limit given, and the single commit is listed.
  EXPECT_EQ(json::parse(call(app, "vcs_log", {{"limit", nullptr}})->text).size(), 1u);
  // Staging a file without changes is no error.
  EXPECT_EQ(call(app, "vcs_stage", {{"paths", {"a.txt"}}})->text, "null");
  // The explicit length 3 keeps the zero byte in the path; without it the string would end after
  // "a". Such a path must come back as a failed answer and not end the process.
  auto discard = call(app, "vcs_discard", {{"path", std::string("a\0b", 3)}});
  EXPECT_FALSE(discard->ok);
  EXPECT_TRUE(json::parse(discard->text).get<std::string>().starts_with("background task failed: "))
      << discard->text;
  // Blame and diff against head need an open folder, so the workspace is added before the first of
  // them runs.
  app.states.emplace<WorkspaceState>().set_root(repo);
  auto blame = call(app, "vcs_blame", {{"path", repo + "/a.txt"}});
  ASSERT_TRUE(blame->ok) << blame->text;
  EXPECT_EQ(json::parse(blame->text)[0]["summary"], "first");
  EXPECT_EQ(call(app, "vcs_diff_head", {{"path", repo + "/a.txt"}})->text, "[]");
}

TEST(VcsCommands, BlameWithAnIdSendsItsLinesAsFound) {
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  TempTree tree;
  std::string repo = tree.path().string();
  tree.write("a.txt", "a\nb\n");
  // The empty commit comes first, so the commit that adds the file has a parent. The identity is
  // passed per command and is not stored in the repository.
  std::string setup =
      "cd '" + repo +
      "' && git init -q -b main . && git -c user.name=T "
      "-c user.email=t@example.invalid commit -q --allow-empty -m e && git add a.txt"
      " && git -c user.name=T -c user.email=t@example.invalid commit -q -m first";
  ASSERT_EQ(system(setup.c_str()), 0);
  std::mutex lock;
  std::vector<json> events;
  EventEmitter previous = set_event_emitter([&](std::string_view name, const std::string& text) {
    std::lock_guard guard(lock);
    if (name == "vcs:blame-lines") events.push_back(json::parse(text));
    return std::optional<std::string>();
  });
  App app;
  app.states.emplace<WorkspaceState>().set_root(repo);
  auto blame = call(app, "vcs_blame", {{"path", repo + "/a.txt"}, {"blameId", "tab-1"}});
  // The emitter refers to locals of this test, so it is replaced before the ASSERT below can leave
  // the function.
  set_event_emitter(previous);
  ASSERT_TRUE(blame->ok) << blame->text;
  std::size_t streamed = 0;
  // How the lines are spread over events is left open; just their total, 2 for "a\nb\n", is
  // checked.
  for (const json& event : events) {
    EXPECT_EQ(event["blameId"], "tab-1");
    for (const json& line : event["lines"]) {
      EXPECT_EQ(line["summary"], "first");
      ++streamed;
    }
  }
  EXPECT_EQ(streamed, 2u);
  // The final answer still holds the full list, even though the lines were also sent as events.
  EXPECT_EQ(json::parse(blame->text).size(), 2u);
  // Stopping a blame that has ended, or never ran, is no error.
  EXPECT_EQ(call(app, "vcs_blame_cancel", {{"blameId", "tab-1"}})->text, "null");
}

TEST(VcsCommands, AFileIsBlamedAndDiffedOnlyInTheOpenFolder) {
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  TempTree tree;
  tree.write("repo/work/a.txt", "a\n");
  tree.write("repo/b.txt", "b\n");
  std::string repo = (tree.path() / "repo").string();
  // Both files are committed to one repository, so a refusal of b.txt below can't come from git
  // not knowing it.
  std::string setup =
      "cd '" + repo +
      "' && git init -q -b main . && git add work/a.txt b.txt && git -c user.name=T -c "
      "user.email=t@example.invalid commit -q -m first";
  ASSERT_EQ(system(setup.c_str()), 0);
  App app;
  app.states.emplace<VcsState>();
  app.states.emplace<WorkspaceState>();
  for (const char* command : {"vcs_blame", "vcs_diff_head"}) {
    // A WorkspaceState without a root is not enough: both commands fail before the path matters.
    EXPECT_EQ(call(app, command, {{"path", repo + "/work/a.txt"}})->text, "\"No workspace open\"");
  }
  // The root is deliberately narrower than the repository, to show that the open folder sets the
  // limit.
  app.states.find<WorkspaceState>()->set_root(repo + "/work");
  for (const char* command : {"vcs_blame", "vcs_diff_head"}) {
    EXPECT_TRUE(call(app, command, {{"path", repo + "/work/a.txt"}})->ok) << command;
    // The repository holds the file, but the file is not in the folder the user opened.
    auto outside = call(app, command, {{"path", repo + "/b.txt"}});
    EXPECT_FALSE(outside->ok) << command;
    // Building the expected text with dump() quotes and escapes the path the same way as the
    // answer.
    EXPECT_EQ(outside->text, json(repo + "/b.txt is outside the open workspace").dump());
  }
}

}  // namespace
}  // namespace qor::shell
