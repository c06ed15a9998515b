/*
 * Exercises the scratch buffer commands against real files in the scratch folder. Tests go through
 * the command fixture, where ok returns a reply and fails returns an error text, and then look at
 * the folder, the listing or the logged warnings. Saving through the command stamps the current
 * time, so tests that depend on ordering plant files by hand with chosen times.
 */
#include "stores/scratch_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qor/base/time.h"
#include "store_command_fixture.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ScratchTest : public StoreCommandTest {
 protected:
  json save(const std::string& id, const std::string& content = "") {
    // The zero only fills a required field: the stored record carries the time of the save
    // instead.
    return ok("scratch_save",
              {{"data", {{"id", id}, {"name", id}, {"content", content}, {"updatedAt", 0}}}});
  }
  // Writes a buffer file by hand, with the time given.
  static void plant(const std::string& file, const std::string& id, std::uint64_t at) {
    // Going around the save command keeps the given time, and lets the file name differ from the
    // id inside.
    fs::create_directories(scratch_dir());
    std::ofstream(scratch_dir() / file)
        << json({{"id", id}, {"name", id}, {"content", ""}, {"updatedAt", at}}).dump();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> found;
    for (const json& scratch : ok("scratch_list")) found.push_back(scratch["id"]);
    return found;
  }
};

TEST_F(ScratchTest, IdTable) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The lengths 64 and 65 sit on either side of the limit. The accented id is valid UTF-8, so it
  // travels through JSON intact and is refused for its characters, not its encoding.
  const Case cases[] = {{"a", true},
                        {"A-1_b", true},
                        {std::string(64, 'x'), true},
                        {"", false},
                        {std::string(65, 'x'), false},
                        {"a.b", false},
                        {"a b", false},
                        {"caf\xC3\xA9", false},
                        {"../x", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_scratch_id(c.id), c.valid) << c.id;
    if (!c.valid) {
      EXPECT_EQ(fails("scratch_save",
                      {{"data", {{"id", c.id}, {"name", ""}, {"content", ""}, {"updatedAt", 0}}}}),
                "Bad scratch id: " + c.id);
      EXPECT_EQ(fails("scratch_delete", {{"id", c.id}}), "Bad scratch id: " + c.id);
    }
  }
  EXPECT_FALSE(fs::exists(scratch_dir()));  // refused before anything touches the disk
}

TEST_F(ScratchTest, SaveStampsTheTimeAndWritesTheFileFormWhole) {
  // Taken before the save, so the stamp may equal it when both fall within the same second.
  std::uint64_t before = base::unix_now_secs();
  json stored = save("note", "hello\n");
  EXPECT_GE(stored["updatedAt"].get<std::uint64_t>(), before);
  EXPECT_EQ(stored["content"], "hello\n");
  fs::path file = scratch_dir() / "note.json";
  EXPECT_EQ(tree.read(file),
            "{\n  \"id\": \"note\",\n  \"name\": \"note\",\n  \"content\": "
            "\"hello\\n\",\n  \"updatedAt\": " +
                std::to_string(stored["updatedAt"].get<std::uint64_t>()) + "\n}");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  ino_t first = st.st_ino;
  save("note", "changed");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, first);  // replaced through a sibling, never cut in place
  // The field must be present even though its value is replaced on saving.
  EXPECT_EQ(fails("scratch_save", {{"data", {{"id", "x"}, {"name", ""}, {"content", ""}}}}),
            "invalid args `data` for command `scratch_save`: missing field `updatedAt`");
}

TEST_F(ScratchTest, ListingIsNewestFirstAndSkipsUnusableFiles) {
  // The scratch folder does not exist yet, and that counts as an empty list, not an error.
  EXPECT_EQ(ok("scratch_list"), json::array());
  plant("old.json", "old", 10);
  plant("new.json", "new", 30);
  plant("other.json", "x", 20);  // the record's own id counts
  fs::create_directories(scratch_dir());
  std::ofstream(scratch_dir() / "bad.json") << R"({"id":"bad","name":"","content":""})";
  // Files without the exact .json ending are passed over silently, upper case included, which is
  // why bad.json accounts for the single warning below.
  std::ofstream(scratch_dir() / "notes.txt") << "ignored";
  std::ofstream(scratch_dir() / "upper.JSON") << "ignored";
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "x", "old"}));
  std::vector<std::string> logged = warnings();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("scratch buffer: " + (scratch_dir() / "bad.json").string() +
                                    " is not valid JSON (missing field `updatedAt`"));

  // Deleting x removes x.json, which is not there: other.json stays and x is still listed.
  EXPECT_EQ(ok("scratch_delete", {{"id", "x"}}), nullptr);
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "x", "old"}));
  EXPECT_EQ(ok("scratch_delete", {{"id", "old"}}), nullptr);
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "x"}));
}

TEST_F(ScratchTest, EqualTimesKeepTheListingOrder) {
  for (const char* id : {"p", "q", "r", "s"}) plant(std::string(id) + ".json", id, 5);
  std::vector<std::string> listed;
  // Directory order is unspecified, so the expectation is read from the same unchanged folder
  // instead of being written down. With all times equal, the newest-first sort has to be stable to
  // match it.
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch_dir())) {
    listed.push_back(entry.path().stem().string());
  }
  EXPECT_EQ(ids(), listed);
}

TEST_F(ScratchTest, PruneTable) {
  struct Case {
    std::vector<std::string> keep;
    std::uint64_t limit;
    std::size_t removed;
    std::vector<std::string> left;
  };
  // Kept ids do not use up the limit, which counts the newest of the others. In the first row a is
  // kept, b and c fill the limit of 2, and d and e go. In the third, c is kept, a is the one
  // newest other, and b, d and e go; the unknown zz has no effect.
  const Case cases[] = {
      {{"a"}, 2, 2, {"a", "b", "c"}},
      {{"a"}, 0, 4, {"a"}},
      {{"c", "zz"}, 1, 3, {"a", "c"}},
      {{}, 9, 0, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(scratch_dir());
    std::uint64_t at = 100;
    // Times fall from 100 for a to 96 for e, so alphabetical order is also newest first and the
    // left column can be compared directly.
    for (const char* id : {"a", "b", "c", "d", "e"}) plant(std::string(id) + ".json", id, at--);
    EXPECT_EQ(ok("scratch_prune", {{"keep", c.keep}, {"limit", c.limit}}), c.removed);
    EXPECT_EQ(ids(), c.left);
  }
  // Pruning without a scratch folder reports zero removed.
  fs::remove_all(scratch_dir());
  EXPECT_EQ(ok("scratch_prune", {{"keep", json::array()}, {"limit", 0}}), 0);
}

}  // namespace
}  // namespace qor::shell
