/*
 * Drives the recent projects list through its commands and checks both the answers and the bytes
 * left on disk. The fixture dispatches a command by name, catches the reply in an Answer and
 * parses its JSON, while a log sink gathers the warnings raised on the way. Tests seed the file
 * either with projects_save, for valid lists, or with raw text, for broken ones, then compare the
 * listed order with the stored order, which follow different rules. They count on no projects file
 * being there when a test starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/dispatcher.h"
#include "qor/testing/temp_tree.h"
#include "states/projects_state.h"
#include "stores/projects_store.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qor::testing::TempTree;

// The text is JSON in both cases: a value on success, a quoted sentence on failure.
struct Answer {
  bool ok = false;
  std::string text;
};

class ProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states.emplace<ProjectsState>();
    // The sink captures this fixture, so the one it replaces is kept and put back in TearDown;
    // otherwise later log lines would reach a destroyed object.
    previous_log = set_log_sink(
        [this](long long, std::string_view category, LogLevel level, std::string_view message) {
          std::lock_guard guard(lock);
          if (category == "state" && level == LogLevel::warn) warnings.emplace_back(message);
        });
  }
  void TearDown() override { set_log_sink(previous_log); }

  // The commands are synchronous: answered before the dispatcher returns.
  Answer call(const std::string& command, json args = json::object()) {
    Answer answer;
    bool answered = false;
    // The callback writes to locals by reference, so the reply has to arrive before this function
    // returns. The flag tells a command that never answered from one that answered with a failure.
    Reply reply(command, [&](bool ok, std::string text) {
      answer = {ok, std::move(text)};
      answered = true;
    });
    EXPECT_TRUE(invoke_dispatch(app, command, std::move(args), "main", reply));
    EXPECT_TRUE(answered) << command;
    return answer;
  }
  // For commands expected to succeed. The check does not stop the test, so after a failure the
  // parse still runs, and it throws if the text is not JSON.
  json ok(const std::string& command, json args = json::object()) {
    Answer answer = call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return json::parse(answer.text);
  }
  json list() { return ok("projects_list"); }
  std::vector<std::string> paths(const json& entries) {
    std::vector<std::string> found;
    for (const json& entry : entries) found.push_back(entry["path"]);
    return found;
  }
  // Replaces the file with exactly these bytes, which lets a test store content that projects_save
  // would not produce. The folder is made first because a stream does not create it.
  void write_file(const std::string& text) {
    fs::create_directories(projects_file_path().parent_path());
    std::ofstream(projects_file_path(), std::ios::binary) << text;
  }

  App app;
  TempTree tree;
  std::mutex lock;
  std::vector<std::string> warnings;
  LogSink previous_log;
};

TEST_F(ProjectsTest, AddRecordsTheFolderFirstAndTheFileInRecordOrder) {
  fs::path app_dir = tree.mkdir("work/App");
  EXPECT_EQ(list(), json::array());
  EXPECT_FALSE(fs::exists(projects_file_path()));  // listing writes nothing

  Answer added = call("projects_add", {{"path", app_dir.string() + "/"}});
  ASSERT_TRUE(added.ok) << added.text;
  json entry = json::parse(added.text);
  // Key order is checked on the raw text, since a parsed json object sorts its keys and would put
  // last_opened first.
  EXPECT_EQ(added.text.rfind("{\"path\":", 0), 0u);  // compact, path first
  EXPECT_EQ(entry["name"], "App");
  EXPECT_EQ(entry["path"], app_dir.string() + "/");  // as given

  // The stored form differs from the answer: indented by two spaces, in the order path, name,
  // last_opened, and with no newline after the closing bracket.
  std::string file = TempTree::read(projects_file_path());
  std::string expected_start = "[\n  {\n    \"path\": ";
  EXPECT_EQ(file.substr(0, expected_start.size()), expected_start);
  EXPECT_LT(file.find("\"name\""), file.find("\"last_opened\""));
  EXPECT_EQ(file.back(), ']');
  EXPECT_EQ(list(), json::array({entry}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ProjectsTest, PathsAreComparedExactly) {
  fs::path upper = tree.mkdir("App"), lower = tree.mkdir("app");
  ok("projects_add", {{"path", upper.string()}});
  ok("projects_add", {{"path", lower.string()}});
  // The same folder as the line before, but a different text, so it becomes a third entry.
  ok("projects_add", {{"path", lower.string() + "/"}});
  EXPECT_EQ(list().size(), 3u);
  ok("projects_remove", {{"path", upper.string() + "/"}});  // not the same text: nothing removed
  EXPECT_EQ(list().size(), 3u);
}

TEST_F(ProjectsTest, NotAFolderIsRefusedAndTouchesNothing) {
  fs::path file = tree.write("file.txt", "x");
  // Up to the NUL this names the temporary folder, which exists. A check that looked at the C
  // string alone would accept it.
  std::string cut_short = tree.path().string() + std::string(1, '\0') + "/elsewhere";
  for (const std::string& path : {file.string(), (tree.path() / "missing").string(), cut_short}) {
    Answer answer = call("projects_add", {{"path", path}});
    EXPECT_FALSE(answer.ok);
    // A sentence is C text: for the NUL case it ends where the path was cut.
    EXPECT_EQ(json::parse(answer.text), "Not a directory: " + std::string(path.c_str()));
  }
  EXPECT_FALSE(fs::exists(projects_file_path()));
}

TEST_F(ProjectsTest, AKnownFolderKeepsItsPlaceAndNameAndTheListKeepsFifty) {
  json stored = json::array();
  for (int i = 0; i < 50; ++i) {
    fs::path folder = tree.mkdir("p" + std::to_string(i));
    // Times fall from 100 for p0 to 51 for p49, so stored order and newest-first order agree until
    // something is added.
    stored.push_back({{"path", folder.string()}, {"name", "kept"}, {"last_opened", 100 - i}});
  }
  // The result is an optional failure, so false means the file was written.
  ASSERT_FALSE(projects_save(projects_file_path(), stored));

  // p7 gets the current time, far above 100, which moves it from eighth to first in the listing
  // but not in the file.
  json again = ok("projects_add", {{"path", stored[7]["path"]}});
  EXPECT_EQ(again["name"], "kept");
  json now = list();
  ASSERT_EQ(now.size(), 50u);
  EXPECT_EQ(now[0]["path"], stored[7]["path"]);  // listed first by its time ...
  json file = json::parse(TempTree::read(projects_file_path()));
  EXPECT_EQ(file[7]["path"], stored[7]["path"]);  // ... but stored where it was

  fs::path fresh = tree.mkdir("fresh");
  ok("projects_add", {{"path", fresh.string()}});
  file = json::parse(TempTree::read(projects_file_path()));
  ASSERT_EQ(file.size(), 50u);
  EXPECT_EQ(file[0]["path"], fresh.string());
  // The new entry goes in front and makes 51, so p48 moves from index 48 to 49 and p49 drops off
  // the end.
  EXPECT_EQ(file[49]["path"], stored[48]["path"]);  // the last stored went, whatever its time
}

TEST_F(ProjectsTest, ListIsNewestFirstWithTiesInStoredOrder) {
  // Times 9 and 7 put /b and /d first; /a and /c share 5 and keep their stored order. The test
  // makes none of these folders, so listing must not depend on them existing.
  json stored = json::array({{{"path", "/a"}, {"name", "a"}, {"last_opened", 5}},
                             {{"path", "/b"}, {"name", "b"}, {"last_opened", 9}},
                             {{"path", "/c"}, {"name", "c"}, {"last_opened", 5}},
                             {{"path", "/d"}, {"name", "d"}, {"last_opened", 7}}});
  ASSERT_FALSE(projects_save(projects_file_path(), stored));
  EXPECT_EQ(paths(list()), (std::vector<std::string>{"/b", "/d", "/a", "/c"}));
}

TEST_F(ProjectsTest, TouchAndRemoveRewriteTheListTheyRead) {
  // A touch without a match still succeeds and saves, so an empty list appears where there was no
  // file.
  ok("projects_touch", {{"path", "/unknown"}});
  EXPECT_EQ(TempTree::read(projects_file_path()), "[]");
  json stored = json::array({{{"path", "/a"}, {"name", "a"}, {"last_opened", 1}},
                             {{"path", "/b"}, {"name", "b"}, {"last_opened", 2}},
                             {{"path", "/a"}, {"name", "again"}, {"last_opened", 3}}});
  ASSERT_FALSE(projects_save(projects_file_path(), stored));
  ok("projects_touch", {{"path", "/a"}});
  json file = json::parse(TempTree::read(projects_file_path()));
  EXPECT_GT(file[0]["last_opened"], 3);
  EXPECT_EQ(file[2]["last_opened"], 3);  // only the first with that path
  // Unlike touch, remove takes out every entry with the path, so both /a records go.
  ok("projects_remove", {{"path", "/a"}});
  EXPECT_EQ(paths(json::parse(TempTree::read(projects_file_path()))),
            std::vector<std::string>{"/b"});
}

TEST_F(ProjectsTest, FilesThatCannotBeUsedGiveAnEmptyListAndOneWarning) {
  struct Case {
    std::string text;
    std::string warning;  // a part of the one warning; empty for none
  };
  // The first text is usable: a byte order mark, blanks around the list and an unknown field are
  // tolerated. The last is not valid UTF-8 and is reported as unreadable, not as invalid JSON.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF [{\"path\":\"/a\",\"name\":\"a\",\"last_opened\":1,\"extra\":true}] ", ""},
      {"{\"path\":\"/a\"}", " is not valid JSON ("},
      {"[{\"path\":\"/a\",\"last_opened\":1}]", "missing field `name`"},
      // Objects only: not the positional form of a record.
      {"[[\"/a\",\"a\",1]]", "invalid type: sequence, expected struct ProjectEntry"},
      {"[{\"path\":\"/a\",\"name\":\"a\",\"last_opened\":-1}]", " is not valid JSON ("},
      {"[{\"path\":\"/a\",\"name\":\"a\",\"last_opened\":1.5}]", " is not valid JSON ("},
      {"[{\"path\":\"/a\",\"path\":\"/b\",\"name\":\"a\",\"last_opened\":1}]", "duplicate field"},
      {"[] []", "trailing characters"},
      {"[\"\xFF\"]", "recent projects: could not read "},
  };
  for (const Case& c : cases) {
    // Warnings pile up in the fixture, so they are cleared to count those of one text.
    warnings.clear();
    write_file(c.text);
    json listed = list();
    if (c.warning.empty()) {
      EXPECT_EQ(listed.size(), 1u) << c.text;
      EXPECT_TRUE(warnings.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(listed, json::array()) << c.text;
    ASSERT_EQ(warnings.size(), 1u) << c.text;
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].rfind("recent projects: ", 0), 0u);
  }
  // The next change replaces the unusable file.
  write_file("{}");
  ok("projects_add", {{"path", tree.path().string()}});
  EXPECT_EQ(json::parse(TempTree::read(projects_file_path())).size(), 1u);
}

// A hand edit that broke the list is kept aside before the next change overwrites it.
TEST_F(ProjectsTest, AnInvalidFileIsKeptAsideBeforeTheSaveOverIt) {
  const fs::path file = projects_file_path();
  fs::path copy = file;
  // Appends to the file name itself; the / operators would make a child path instead of a sibling.
  copy += ".invalid";
  const std::string typo = "[{\"path\":\"/a\" \"name\":\"a\",\"last_opened\":1}]";
  write_file(typo);
  // An existing copy must give way to the newer broken text.
  std::ofstream(copy, std::ios::binary) << "an older copy";

  ok("projects_add", {{"path", tree.path().string()}});
  EXPECT_EQ(paths(json::parse(TempTree::read(file))),
            std::vector<std::string>{tree.path().string()});
  EXPECT_EQ(TempTree::read(copy), typo);
  // The read warns first, then the save that sets the copy aside.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find(" is not valid JSON ("), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1], "recent projects: kept a copy of the invalid " + file.string() + " as " +
                             copy.string() + " before overwriting it");

  // The file is a list again: later saves keep no other copy.
  warnings.clear();
  ok("projects_remove", {{"path", "/a"}});
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(TempTree::read(copy), typo);
}

// Regression: a window that had not read the list yet recorded an opened folder over a cache that
// was still empty, and its save wiped every other recent project.
TEST_F(ProjectsTest, RecordingAnOpenedFolderStartsFromTheFile) {
  json stored = json::array({{{"path", "/a"}, {"name", "a"}, {"last_opened", 1}},
                             {{"path", "/b"}, {"name", "b"}, {"last_opened", 2}}});
  ASSERT_FALSE(projects_save(projects_file_path(), stored));
  // Nothing has been listed yet in this test, so the state has not been filled from the file.
  ProjectsState& state = *app.states.find<ProjectsState>();
  RecordedProject recorded = record_recent_project(state, projects_file_path(), "/c/", 9);
  EXPECT_FALSE(recorded.save_failure);
  EXPECT_EQ(recorded.entry, json({{"path", "/c/"}, {"name", "c"}, {"last_opened", 9}}));
  // The new entry goes in front and the others keep their stored order, though /b is newer than
  // /a.
  EXPECT_EQ(paths(json::parse(TempTree::read(projects_file_path()))),
            (std::vector<std::string>{"/c/", "/a", "/b"}));
  // Where the path does not end in a usable folder name, the whole path serves as the name.
  EXPECT_EQ(project_display_name("/"), "/");
  EXPECT_EQ(project_display_name("/srv/x/.."), "/srv/x/..");
}

}  // namespace
}  // namespace qor::shell
