/*
 * Checks how a JSON store file is loaded and saved, and how the folders around it are chosen and
 * created, using real files in a temporary tree. Loads go through one helper that pairs the parsed
 * record with the warnings raised on the way, so a test can tell silence from a reported failure.
 * Saves and folder creation give back nothing on success or the system's error text, and their
 * results are checked on disk by content and mode bits.
 */
#include "qor/base/json_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qor/base/app_data.h"
#include "qor/testing/temp_tree.h"

namespace qor::base {
namespace {

JsonResult<std::vector<std::string>> read_names(std::string_view text) {
  return json_from_text(text, [](JsonIn& in) {
    std::vector<std::string> names;
    in.begin_array();
    while (in.next_element()) names.push_back(in.read_string());
    return names;
  });
}

struct Loaded {
  std::optional<std::vector<std::string>> record;
  std::vector<std::string> warnings;
};

Loaded load(const std::filesystem::path& file) {
  Loaded out;
  // The callback gets only a view, so each warning is copied into a string that `out` owns and
  // that can be compared after the load returns.
  out.record = json_store_load(file, "recent projects", read_names,
                               [&](std::string_view w) { out.warnings.emplace_back(w); });
  return out;
}

TEST(JsonStoreLoad, MissingFileGivesNothingSilently) {
  testing::TempTree tree;
  Loaded result = load(tree.path() / "absent.json");
  EXPECT_FALSE(result.record);
  EXPECT_TRUE(result.warnings.empty());
}

TEST(JsonStoreLoad, ByteOrderMarkAndSurroundingWhitespaceAreIgnored) {
  testing::TempTree tree;
  Loaded result = load(tree.write("p.json", "\xEF\xBB\xBF [\"a\", \"b\"]\n"));
  ASSERT_TRUE(result.record);
  EXPECT_EQ(*result.record, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(result.warnings.empty());
}

TEST(JsonStoreLoad, EachFailureWarnsWithItsOwnForm) {
  testing::TempTree tree;
  struct Case {
    std::filesystem::path file;
    std::string warning;
  };
  // The column is that of the bracket after the comma: in ["a",] the comma is column 5 and the
  // bracket column 6.
  auto bad_json = tree.write("bad.json", "[\"a\",]");
  // In UTF-8, E9 opens a three-byte sequence, but a quote follows it. This counts as a failed
  // read, not as bad JSON, so the warning says nothing of overwriting.
  auto not_utf8 = tree.write("latin1.json", "[\"caf\xE9\"]");
  // Only one mark is skipped. The second stands where a value must begin, and columns count from
  // after the first, hence column 1.
  auto second_bom = tree.write("bom2.json", "\xEF\xBB\xBF\xEF\xBB\xBF[]");
  auto folder = tree.mkdir("folder.json");
  const Case cases[] = {
      {bad_json, "recent projects: " + bad_json.string() +
                     " is not valid JSON (trailing comma at line 1 column 6) \u2014 falling back "
                     "to defaults, and this file will be overwritten on the next save"},
      {not_utf8, "recent projects: could not read " + not_utf8.string() +
                     " (stream did not contain valid UTF-8) \u2014 using defaults"},
      {second_bom, "recent projects: " + second_bom.string() +
                       " is not valid JSON (expected value at line 1 column 1) \u2014 falling back "
                       "to defaults, and this file will be overwritten on the next save"},
      {folder, "recent projects: could not read " + folder.string() +
                   " (Is a directory (os error 21)) \u2014 using defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Loaded result = load(c.file);
    EXPECT_FALSE(result.record);
    // Comparing the whole list also fails on a second warning for the same file.
    EXPECT_EQ(result.warnings, std::vector<std::string>{c.warning});
  }
}

TEST(JsonStoreSave, CreatesTheFolderAndReplacesTheWholeFile) {
  testing::TempTree tree;
  auto file = tree.path() / "app" / "store.json";
  // The first text is 19 bytes and the second 2, so a save that wrote over the old bytes without
  // dropping the rest would leave a tail after "[]".
  EXPECT_EQ(json_store_save(file, "[\"first\", \"longer\"]"), std::nullopt);
  EXPECT_EQ(json_store_save(file, "[]"), std::nullopt);
  EXPECT_EQ(testing::TempTree::read(file), "[]");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An empty array loads as a present but empty list, unlike a missing file, which gives no
  // record.
  EXPECT_EQ(load(file).record, std::vector<std::string>{});
}

TEST(JsonStoreSave, FileInPlaceOfTheFolderFailsAndLeavesItAlone) {
  testing::TempTree tree;
  auto blocker = tree.write("app", "keep me");
  EXPECT_EQ(json_store_save(blocker / "store.json", "[]"), "File exists (os error 17)");
  EXPECT_EQ(testing::TempTree::read(blocker), "keep me");
}

TEST(AppDataDir, FollowsTheConfigFolderVariables) {
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(app_data_dir("com.example.app"), "/cfg/com.example.app");
  // A relative value is passed over in favour of .config under HOME. Each setting stays in force
  // for the checks below it, so their order matters.
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_EQ(app_data_dir("com.example.app"), "/home/u/.config/com.example.app");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(app_data_dir("com.example.app"), "/home/u/.config/com.example.app");
  setenv("HOME", "", 1);
  EXPECT_EQ(app_data_dir("com.example.app"), ".");
  unsetenv("HOME");
  EXPECT_EQ(app_data_dir("com.example.app"), ".");
}

TEST(CreatePrivateDirs, CreatesMissingFoldersOwnerOnly) {
  testing::TempTree tree;
  auto target = tree.path() / "a" / "b";
  EXPECT_EQ(create_private_dirs(target), std::nullopt);
  EXPECT_EQ(create_private_dirs(target), std::nullopt);  // already there
  // The intermediate folder is checked too, since it must be as private as the last one.
  for (const auto& folder : {tree.path() / "a", target}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  auto file = tree.write("file", "x");
  EXPECT_EQ(create_private_dirs(file), "File exists (os error 17)");
  // Here the file is a parent in the path rather than the target itself, so the error is 20
  // instead of 17.
  EXPECT_EQ(create_private_dirs(file / "below"), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qor::base
