/*
 * Runs the save, patch and load jobs of the conversation store against a temporary directory, and
 * compares what a load returns with which files lie on disk. A store here is the folder
 * agent-sessions followed by one fixed key, and some tests add an older single file beside it
 * named after the same key. Tests build state through save and patch or write damaged files
 * straight into the tree, then load. The last two tests work as a pair: one starts the test binary
 * again, and that second process runs the other.
 */
#include "stores/conversation_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "qor/base/atomic_file.h"
#include "qor/base/process.h"
#include "qor/testing/file_size_limit.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qor::testing::TempTree;

const std::string kKey = "demo-0123456789abcdef";
const std::string kRoot = "/home/u/demo";

class ConversationStoreTest : public ::testing::Test {
 protected:
  // Only a path: the fixture does not create the directory, so a test can check that a load does
  // not create it either.
  fs::path base() const { return tree.path() / "agent-sessions"; }
  fs::path folder() const { return base() / kKey; }
  fs::path file(const std::string& name) const { return folder() / name; }

  // ASSERT leaves only this helper, not the test that called it. A failed save is therefore
  // reported and the test still goes on to its own checks.
  void save(const json& conversations) {
    auto failure = agent_sessions_save_job(base(), kKey, kRoot, conversations);
    ASSERT_FALSE(failure) << *failure;
  }
  void patch(const std::vector<std::string>& order, const json& changed) {
    auto failure = agent_sessions_patch_job(base(), kKey, kRoot, order, changed);
    ASSERT_FALSE(failure) << *failure;
  }
  // Without a vector the load must come back free of warnings, so each plain load() is also a
  // check for that. A test that expects warnings passes a vector, which is overwritten and not
  // appended to.
  json load(std::vector<std::string>* warnings = nullptr) {
    LoadedConversations loaded = agent_sessions_load_job(base(), kKey);
    if (warnings) {
      *warnings = loaded.warnings;
    } else {
      EXPECT_EQ(loaded.warnings, std::vector<std::string>{});
    }
    return json(loaded.conversations);
  }
  // A set, because the order in which a directory is listed is unspecified. The folder has to
  // exist, as the iterator throws otherwise.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
  // Sets the age by hand, since files saved in quick succession could get times too close together
  // to sort by.
  void set_written(const fs::path& path, int seconds_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  }

  TempTree tree;
};

TEST_F(ConversationStoreTest, SaveThenLoadGivesTheConversationsWithIdsInOrder) {
  // Only the first two have a string id that is not empty. The other four lack an id, have an
  // empty one, have a number or are no object, and they must vanish without a warning. Ids b and a
  // stand in reverse, so a load that sorted by name would fail.
  json given = json::array({{{"id", "b"}, {"z", 1}, {"a", {{"y", 2}, {"x", 3}}}},
                            {{"id", "a"}},
                            {{"title", "no id"}},
                            {{"id", ""}},
                            {{"id", 5}},
                            "not an object"});
  save(given);
  EXPECT_EQ(load(), json::array({given[0], given[1]}));
  EXPECT_EQ(names(), (std::set<std::string>{"a.json", "b.json", "index.json"}));
  // Compact, keys in ascending order at every depth.
  EXPECT_EQ(TempTree::read(file("b.json")), R"({"a":{"x":3,"y":2},"id":"b","z":1})");
  // ordered_json keeps the keys as they stand in the file. Plain json would sort them while
  // parsing and so hide a wrong order.
  auto index = nlohmann::ordered_json::parse(TempTree::read(file("index.json")));
  std::vector<std::string> keys;
  for (const auto& [key, value] : index.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"order", "root", "saved_at"}));
  EXPECT_EQ(index["order"], json::array({"b", "a"}));
  EXPECT_EQ(index["root"], kRoot);
  // The value depends on the clock, so only its type is checked.
  EXPECT_TRUE(index["saved_at"].is_number_unsigned());
}

TEST_F(ConversationStoreTest, PatchRewritesOnlyTheChangedOnesAndSweepsTheRest) {
  save(json::array({{{"id", "a"}, {"v", 1}}, {{"id", "b"}, {"v", 1}}, {{"id", "c"}, {"v", 1}}}));
  std::string a_before = TempTree::read(file("a.json"));
  // Of these four extra files only notes.txt may outlive the patch: the two temporaries go, and so
  // does stale.json, whose name is not in the new order.
  tree.write("agent-sessions/" + kKey + "/c.tmp", "left over");
  tree.write("agent-sessions/" + kKey + "/.b.json.0123abcd.tmp", "left over");
  tree.write("agent-sessions/" + kKey + "/notes.txt", "the user's own");
  tree.write("agent-sessions/" + kKey + "/stale.json", "{}");

  // a is in the order but not among the changed, so its text has to stay. b is in both and goes
  // from v 1 to v 2. c is missing from the order and loses its file.
  patch({"a", "b"}, json::array({{{"id", "b"}, {"v", 2}}, {{"id", "x"}, {"v", 2}}}));

  EXPECT_EQ(load(), json::array({{{"id", "a"}, {"v", 1}}, {{"id", "b"}, {"v", 2}}}));
  EXPECT_EQ(TempTree::read(file("a.json")), a_before);
  // x was written and swept again in the same call: it is not in the order.
  EXPECT_EQ(names(), (std::set<std::string>{"a.json", "b.json", "index.json", "notes.txt"}));
}

TEST_F(ConversationStoreTest, AnIdInTheOrderWithoutAFileLoadsAsOneWarning) {
  save(json::array({{{"id", "x"}}}));
  // The patch accepts y in the order although no text for it was ever saved; the gap shows only at
  // the next load.
  patch({"x", "y"}, json::array());
  std::vector<std::string> warnings;
  EXPECT_EQ(load(&warnings), json::array({{{"id", "x"}}}));
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the warning
  // begins with this text. What follows it is left open.
  EXPECT_EQ(warnings[0].rfind(file("y.json").string() + ": No such file or directory", 0), 0u)
      << warnings[0];
}

TEST_F(ConversationStoreTest, AnEmptyOrderRemovesTheWholeStoreAndRetiresTheOldFile) {
  save(json::array({{{"id", "a"}}}));
  tree.write("agent-sessions/" + kKey + ".json", R"({"conversations":[{"id":"old"}]})");
  // b is sent as changed but has no place in the empty order, so it is not kept. The older file
  // moves to the legacy name, and the load below gives an empty list instead of falling back to
  // the id "old".
  patch({}, json::array({{{"id", "b"}}}));
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(fs::exists(base() / (kKey + ".legacy.json")));
  EXPECT_EQ(load(), json::array());

  save(json::array({{{"id", "a"}}}));
  save(json::array({{{"id", 7}}, {{"title", "none has an id"}}}));  // the same as []
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(load(), json::array());
}

TEST_F(ConversationStoreTest, TheOlderSingleFileIsReadUntilTheFirstPatchCarriesItOver) {
  json a = {{"id", "A"}, {"text", "from the old file"}};
  json b = {{"id", "B"}, {"text", "old"}};
  // The file begins with a UTF-8 byte order mark, which the load has to accept.
  tree.write("agent-sessions/" + kKey + ".json",
             "\xEF\xBB\xBF" + json({{"conversations", {a, b, {{"no", "id"}}}}}).dump());
  // Read as it is, without an id check.
  EXPECT_EQ(load(), json::array({a, b, {{"no", "id"}}}));

  json b2 = {{"id", "B"}, {"text", "new"}};
  // Only B is sent, yet A must survive, so the patch has to take A's text from the older file. For
  // B the new text wins over the old one, and the entry without an id is left behind.
  patch({"A", "B"}, json::array({b2}));
  EXPECT_EQ(load(), json::array({a, b2}));
  EXPECT_FALSE(fs::exists(base() / (kKey + ".json")));
  EXPECT_TRUE(fs::exists(base() / (kKey + ".legacy.json")));
}

TEST_F(ConversationStoreTest, ADamagedIndexGivesEveryFileOldestFirstWithAWarning) {
  // The saved order new, old, mid differs from the order by age, so the expected list cannot come
  // from the order that was saved.
  save(json::array({{{"id", "new"}}, {{"id", "old"}}, {{"id", "mid"}}}));
  tree.write("agent-sessions/" + kKey + "/index.json", "{not json");
  tree.write("agent-sessions/" + kKey + "/broken.json", "[1,");
  // The brace ends the last hex escape; a hex digit in its place would be read as part of it.
  tree.write("agent-sessions/" + kKey + "/bom.json", "\xEF\xBB\xBF{\"id\":\"bom\"}");
  // The times are set after all the writes, because a later write would make a file new again.
  // With 300, 200, 100 and 0 seconds the result is old, bom, mid, new.
  set_written(file("old.json"), 300);
  set_written(file("bom.json"), 200);
  set_written(file("mid.json"), 100);
  set_written(file("new.json"), 0);
  std::vector<std::string> warnings;
  EXPECT_EQ(load(&warnings),
            json::array({{{"id", "old"}}, {{"id", "bom"}}, {{"id", "mid"}}, {{"id", "new"}}}));
  std::set<std::string> warned;
  // A warning starts with the path, then a colon and a space. Cutting there leaves the path alone,
  // and the set ignores the order of the warnings.
  for (const std::string& warning : warnings) warned.insert(warning.substr(0, warning.find(": ")));
  EXPECT_EQ(warned,
            (std::set<std::string>{file("index.json").string(), file("broken.json").string()}));
}

// Regression: an index that was there but could not be read sent the load to the older single
// file, which a saved folder no longer has (and one that named no order gave nothing at all), so
// the page was answered nothing and its next save swept every conversation file away.
TEST_F(ConversationStoreTest, AnIndexThatCannotBeReadLoadsLikeADamagedOne) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*damage)(const fs::path& index);
  };
  const std::vector<Case> cases = {
      {"not UTF-8",
       [](const fs::path& index) {
         // The byte FF cannot occur in UTF-8, so the text is invalid although its brackets and
         // quotes are well formed.
         std::ofstream(index, std::ios::binary | std::ios::trunc) << "{\"order\":[\"\xFF\"]}";
       }},
      {"a folder",
       [](const fs::path& index) {
         // The file has to go first, since a directory cannot be created under a name that a file
         // holds.
         fs::remove(index);
         fs::create_directory(index);
       }},
      {"no order", [](const fs::path& index) { std::ofstream(index) << R"({"root":"/w"})"; }},
      {"not an object", [](const fs::path& index) { std::ofstream(index) << "[\"a\"]"; }},
  };
  for (const Case& c : cases) {
    // Each case starts without a store. Otherwise the folder that one case puts in place of
    // index.json would still be there when the next one saves.
    fs::remove_all(base());
    save(json::array({{{"id", "a"}}}));
    // An older single file beside the folder must not take the place of the folder's files.
    tree.write("agent-sessions/" + kKey + ".json", R"({"conversations":[{"id":"old"}]})");
    c.damage(file("index.json"));
    std::vector<std::string> warnings;
    EXPECT_EQ(load(&warnings), json::array({{{"id", "a"}}})) << c.what;
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    EXPECT_EQ(warnings[0].rfind(file("index.json").string() + ": ", 0), 0u) << warnings[0];
  }
}

TEST_F(ConversationStoreTest, NothingSavedLoadsEmptyAndMakesNothing) {
  EXPECT_EQ(load(), json::array());
  EXPECT_FALSE(fs::exists(base()));
  // The second half repeats the load with the base directory present but empty, and it must stay
  // empty.
  fs::create_directories(base());
  EXPECT_EQ(load(), json::array());
  EXPECT_TRUE(fs::is_empty(base()));
}

// The store's own index.json must survive a conversation whose id is "index".
TEST_F(ConversationStoreTest, AConversationCalledIndexKeepsTheIndexIntact) {
  // The conversation has an "order" field of its own, so if its text ever landed in index.json,
  // the check below would read "not", "an", "order" instead of the real list.
  json index_chat = {{"id", "index"}, {"order", json::array({"not", "an", "order"})}};
  save(json::array({{{"id", "a"}}, index_chat}));
  EXPECT_EQ(load(), json::array({{{"id", "a"}}, index_chat}));
  EXPECT_EQ(json::parse(TempTree::read(file("index.json")))["order"], json::array({"a", "index"}));
  // Dropping a makes the patch sweep, and the sweep must spare both the index and the file of the
  // conversation called "index".
  patch({"index"}, json::array());
  EXPECT_EQ(load(), json::array({index_chat}));
}

TEST_F(ConversationStoreTest, AFailedSaveKeepsTheStoredListAndItsFiles) {
  save(json::array({{{"id", "a"}, {"v", 1}}, {{"id", "b"}, {"v", 1}}}));
  std::string index_before = TempTree::read(file("index.json"));
  // A folder where d's file belongs cannot be replaced by a file.
  tree.write("agent-sessions/" + kKey + "/d.json/inside", "x");
  // a comes before d, so a's file already holds v 2 when d fails. The conversation files are
  // written before the index, and the sweep must not run after a failure, or b would be lost.
  auto failure = agent_sessions_save_job(base(), kKey, kRoot,
                                         json::array({{{"id", "a"}, {"v", 2}}, {{"id", "d"}}}));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find(file("d.json").string()), std::string::npos) << *failure;
  {
    // A temporary file that cannot be written is the one named.
    qor::testing::FileSizeLimit limit(4);
    // The limit object lives only to the closing brace, so the writes further down are not cut. v
    // 3 never reaches a.json: the load below still finds v 2.
    auto cut = agent_sessions_save_job(base(), kKey, kRoot, json::array({{{"id", "a"}, {"v", 3}}}));
    ASSERT_TRUE(cut);
    EXPECT_EQ(
        cut->rfind("could not write " + file(std::string(base::kAtomicTempPrefix)).string(), 0), 0u)
        << *cut;
  }
  // Nothing was swept and the index still names a and b; a's new text was already written.
  EXPECT_EQ(TempTree::read(file("index.json")), index_before);
  std::vector<std::string> warnings;
  EXPECT_EQ(load(&warnings), json::array({{{"id", "a"}, {"v", 2}}, {{"id", "b"}, {"v", 1}}}));
  EXPECT_TRUE(warnings.empty());

  // Files that cannot be read are left where they are for the user to recover.
  tree.write("agent-sessions/" + kKey + "/b.json", "{\"id\":");
  // The vector is replaced by each load, so the size counts the warnings of this load alone.
  load(&warnings);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(TempTree::read(file("b.json")), "{\"id\":");
}

// The second process of the test below: it saves the same conversation as the first one, as
// another window of the program would.
void save_as_window(const fs::path& base, const std::string& window, int round) {
  // Both conversations of one save carry the same tag, such as "first-3", so two different tags in
  // one load reveal a mix of two saves.
  std::string tag = window + "-" + std::to_string(round);
  json conversations =
      json::array({{{"id", "shared"}, {"tag", tag}}, {{"id", "only-" + window}, {"tag", tag}}});
  auto failure = agent_sessions_save_job(base, kKey, kRoot, conversations);
  ASSERT_FALSE(failure) << window << " round " << round << ": " << *failure;
}

// Every load sees one whole save: both conversations of one round of one window, nothing torn.
void expect_whole_save(const fs::path& base) {
  LoadedConversations loaded = agent_sessions_load_job(base, kKey);
  EXPECT_EQ(loaded.warnings, std::vector<std::string>{});
  // Stops here on a wrong count, because the lines below index the first two entries.
  ASSERT_EQ(loaded.conversations.size(), 2u);
  EXPECT_EQ(loaded.conversations[0]["id"], "shared");
  EXPECT_EQ(loaded.conversations[0]["tag"], loaded.conversations[1]["tag"]);
}

// Carries the store's base directory to the second process. In an ordinary run it is unset and the
// helper test passes at once.
constexpr const char* kSecondWindowBase = "QOR_TEST_SECOND_WINDOW_STORE";
constexpr int kRounds = 40;

TEST(ConversationStoreSecondWindow, SavesWhenStartedByTheTwoWindowTest) {
  const char* base = std::getenv(kSecondWindowBase);
  if (base == nullptr) return;  // only a helper for the test below
  char go = 0;
  // Blocks until the parent sends one byte, so the rounds of both processes overlap instead of one
  // finishing while the other still starts up.
  ASSERT_EQ(std::fread(&go, 1, 1, stdin), 1u);
  for (int round = 0; round < kRounds; ++round) save_as_window(base, "second", round);
}

TEST(ConversationStoreTwoWindowsTest, SavesOfOneConversationFromTwoProcessesNeverTear) {
  TempTree tree;
  fs::path base = tree.path() / "agent-sessions";
  // Before :: only namespaces and types are looked up, so base:: still means the namespace
  // although a local variable has the same name.
  base::SpawnOptions options;
  options.program = fs::read_symlink("/proc/self/exe").string();
  options.args = {"--gtest_filter=ConversationStoreSecondWindow.*", "--gtest_brief=1"};
  // If the run is sharded, the child would inherit these two, could assign its single test to
  // another shard, and would then exit with 0 having saved nothing.
  options.env_changes = {{"GTEST_TOTAL_SHARDS", std::nullopt},
                         {"GTEST_SHARD_INDEX", std::nullopt},
                         {kSecondWindowBase, base.string()}};
  options.stdout_mode = base::Stdio::kInherit;
  options.stderr_mode = base::Stdio::kInherit;
  std::string error;
  std::unique_ptr<base::ChildProcess> second = base::ChildProcess::spawn(options, &error);
  ASSERT_TRUE(second) << error;
  ASSERT_FALSE(second->write_stdin("g"));
  for (int round = 0; round < kRounds; ++round) {
    save_as_window(base, "first", round);
    // The other process may save between these two lines, so the load may show either window's
    // round, but a whole one.
    expect_whole_save(base);
  }
  // A failed save in the child shows as an exit code other than 0. The files are counted only
  // after this wait, when no writer is left.
  EXPECT_EQ(second->wait().code, 0);
  expect_whole_save(base);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(base / kKey)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left.size(), 3u);  // index, shared and the last writer's own: no stray temporaries
}

}  // namespace
}  // namespace qor::shell
