/*
 * Checks the mirror's project records first as plain values and then as a JSON file on disk. The
 * early tests call the naming, root comparison and destination functions on small lists built by
 * config(), and one folds a tally into a summary. The JSON test pins the written text and parses
 * it back to equal records. The store tests load and update such a file inside a temporary tree,
 * passing a callback that receives the warnings. No state passes from one test to the next.
 */
#include "qor/mirror/records.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qor/mirror/config_store.h"
#include "qor/testing/temp_tree.h"

namespace qor::mirror {
namespace {

// Builds an enabled record whose dest follows from its slug, so "shop" gives "/d/shop". The dest
// line must read c.slug, because the parameter has been moved from by then.
MirrorConfig config(std::string root, std::string slug) {
  MirrorConfig c;
  c.root = std::move(root);
  c.slug = std::move(slug);
  c.enabled = true;
  c.dest = "/d/" + c.slug;
  return c;
}

TEST(MirrorSlug, CleansTheFolderName) {
  // A run of other characters becomes one hyphen and none stays at an end, so " (" gives one
  // hyphen and ")" vanishes. The two-byte letters in the fourth name count as other characters. A
  // name with nothing left becomes "project".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"My Project (2024)", "my-project-2024"}, {"", "project"},         {"!!!", "project"},
      {"\xc3\xa9t\xc3\xa9-x", "t-x"},           {"My Shop!", "my-shop"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(mirror_clean_folder_name(name), slug) << name;
  EXPECT_EQ(mirror_clean_folder_name(std::string(100, 'A')), std::string(64, 'a'));
  // A hyphen in 64th place is cut as well.
  EXPECT_EQ(mirror_clean_folder_name(std::string(63, 'a') + " b"), std::string(63, 'a'));
  // A closing slash is ignored. A path with no usable last name, such as one ending in "..", comes
  // back whole.
  EXPECT_EQ(mirror_project_folder_name("/w/shop/"), "shop");
  EXPECT_EQ(mirror_project_folder_name("/w/.."), "/w/..");
  EXPECT_EQ(mirror_project_folder_name("/"), "/");
}

TEST(MirrorSameRoot, CaseAndBackslashArePartOfANameHere) {
  EXPECT_TRUE(mirror_same_root("/w/shop/", "/w/shop"));
  EXPECT_FALSE(mirror_same_root("/w/Shop", "/w/shop"));
  EXPECT_FALSE(mirror_same_root("/w/a\\b", "/w/a/b"));
  EXPECT_FALSE(mirror_same_root("/w/./shop", "/w/shop"));
  // The folding rule of the other platform stays a tested pure function.
  EXPECT_TRUE(mirror_same_root_windows("C:\\Srv\\Shop\\", "c:/srv/shop"));
  EXPECT_FALSE(mirror_same_root_windows("C:\\Srv\\Shop", "C:\\Srv\\Shop2"));
  // Case and separators are folded, but a "." part is not resolved here either.
  EXPECT_FALSE(mirror_same_root_windows("C:\\Srv\\.\\Shop", "C:\\Srv\\Shop"));
}

TEST(MirrorDefaultDestination, SlugsAreUniqueAmongOtherProjects) {
  std::vector<MirrorConfig> list = {config("/a/shop", "shop"), config("/b/shop", "shop-2")};
  // Other roots hold "shop" and "shop-2", so the numbering goes on to 3.
  EXPECT_EQ(mirror_default_destination(list, "/c/shop", "/od").slug, "shop-3");
  // A project's own record does not count against it, so it keeps its slug.
  EXPECT_EQ(mirror_default_destination(list, "/a/shop", "/od").slug, "shop");
  // Different case makes this another root, so "shop" is still taken.
  EXPECT_EQ(mirror_default_destination(list, "/a/Shop", "/od").slug, "shop-3");
  EXPECT_EQ(mirror_default_destination({}, "/x/My Shop!", "/od").dest, "/od/Quorvane/my-shop");
}

TEST(MirrorUnsharedDestination, ADefaultFolderAnotherProjectNamesIsChosenAgain) {
  std::vector<MirrorConfig> list = {config("/a/shop", "shop"), config("/b/shop", "shop-2")};
  list[0].dest = "/od/Quorvane/shop";
  list[1].dest = "/od/Quorvane/shop-2";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/od/Quorvane/shop", "/od/Quorvane/shop-3"},    // taken: the first free sibling
      {"/od/Quorvane/shop/", "/od/Quorvane/shop-3"},   // the same folder
      {"/od/Quorvane/other", "/od/Quorvane/other"},    // free
      {"/od/Quorvane/shop-2", "/od/Quorvane/shop-3"},  // taken by the second
  };
  for (const auto& [given, chosen] : cases) {
    EXPECT_EQ(mirror_unshared_destination(list, "/c/shop", given), chosen) << given;
  }
  // The project's own folder, and a folder the user chose that is not a default one, stay.
  EXPECT_EQ(mirror_unshared_destination(list, "/a/shop", "/od/Quorvane/shop"), "/od/Quorvane/shop");
  // This folder is shared too, but it does not lie under the default parent, so no sibling is
  // picked.
  list[0].dest = "/home/u/Documents";
  EXPECT_EQ(mirror_unshared_destination(list, "/c/shop", "/home/u/Documents"), "/home/u/Documents");
}

// The skipped count covers all four entries, while notable drops the two notAllowed ones. Two
// files are mirrored but one has the written flag, hence written is 1.
TEST(MirrorSummary, KeepsTheNotableSkipsInOrder) {
  MirrorTally tally;
  tally.skipped = {{"a", SkipReason::notAllowed, "", {}},
                   {"b", SkipReason::secret, "s", 3},
                   {"c", SkipReason::notAllowed, "", {}},
                   {"d", SkipReason::budget, "b", {}}};
  tally.mirrored = {{"x", 1, true}, {"y", 2, false}};
  MirrorSummary s = mirror_summary_of(tally);
  EXPECT_EQ(s.skipped, 4u);
  EXPECT_EQ(s.mirrored, 2u);
  EXPECT_EQ(s.written, 1u);
  ASSERT_EQ(s.notable.size(), 2u);
  EXPECT_EQ(s.notable[0].rel, "b");
  EXPECT_EQ(s.notable[1].rel, "d");
}

TEST(MirrorsJson, TheBytesOfTheFile) {
  MirrorConfig c = config("/w/p", "p");
  c.consented_at = 1700000000;
  MirrorSummary s;
  s.finished_at = 5;
  // The second entry has no line number, so its "line" member is left out, whereas a record
  // without a summary writes "last" as null.
  s.notable = {{"k", SkipReason::secret, "d", 2}, {"m", SkipReason::budget, "e", {}}};
  c.last = s;
  MirrorConfig bare = config("/w/q", "q");
  EXPECT_EQ(configs_text({}), "[]");
  EXPECT_EQ(configs_text({c, bare}), R"([
  {
    "root": "/w/p",
    "enabled": true,
    "dest": "/d/p",
    "slug": "p",
    "consentedAt": 1700000000,
    "last": {
      "finishedAt": 5,
      "mirrored": 0,
      "written": 0,
      "skipped": 0,
      "removed": 0,
      "bytes": 0,
      "truncated": false,
      "notable": [
        {
          "rel": "k",
          "reason": "secret",
          "detail": "d",
          "line": 2
        },
        {
          "rel": "m",
          "reason": "budget",
          "detail": "e"
        }
      ]
    }
  },
  {
    "root": "/w/q",
    "enabled": true,
    "dest": "/d/q",
    "slug": "q",
    "consentedAt": 0,
    "last": null
  }
])");
  auto back = parse_configs(configs_text({c, bare}));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), (std::vector<MirrorConfig>{c, bare}));
}

TEST(MirrorConfigStore, LoadsWithWarningsAndDefaults) {
  testing::TempTree tree;
  std::vector<std::string> warnings;
  auto warn = [&](const std::string& w) { warnings.push_back(w); };
  // A file that does not exist is a normal first start: an empty list and no warning.
  EXPECT_TRUE(mirror_config_load(tree.path() / "mirrors.json", warn).empty());
  EXPECT_TRUE(warnings.empty());

  // A leading byte order mark and an unknown member are accepted, and the absent consentedAt and
  // last take their defaults.
  auto file = tree.write("mirrors.json",
                         "\xef\xbb\xbf[{\"root\":\"/r\",\"enabled\":false,"
                         "\"dest\":\"\",\"slug\":\"r\",\"extra\":1}]");
  auto list = mirror_config_load(file, warn);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].consented_at, 0u);
  EXPECT_FALSE(list[0].last);
  EXPECT_TRUE(warnings.empty());

  // The three bad files are an object instead of an array, a record without a slug, and a record
  // that names root twice. Each one rejects the whole file with one warning.
  for (std::string_view bad : {"{}", "[{\"root\":\"/r\",\"enabled\":true,\"dest\":\"\"}]",
                               "[{\"root\":\"/r\",\"root\":\"/s\",\"enabled\":true,\"dest\":\"\","
                               "\"slug\":\"r\"}]"}) {
    tree.write("mirrors.json", bad);
    EXPECT_TRUE(mirror_config_load(file, warn).empty());
  }
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("is not valid JSON ("), std::string::npos);
  EXPECT_NE(warnings[0].find(") \xe2\x80\x94 falling back to defaults, and this file will be "
                             "overwritten on the next save"),
            std::string::npos);
}

// Eight threads read, extend and save the same file. If two updates overlapped, one would save a
// list without the other's record and the final count would fall below 8.
TEST(MirrorConfigStore, ConcurrentUpdatesOfDifferentRecordsAllSurvive) {
  testing::TempTree tree;
  auto file = tree.path() / "app" / "mirrors.json";
  auto warn = [](const std::string&) {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while threads run. The other
    // captures are references, which stay valid until the joins below.
    threads.emplace_back([&, i] {
      auto failed = mirror_config_update(file, warn, [&](std::vector<MirrorConfig>& list) {
        list.push_back(config("/p" + std::to_string(i), "p" + std::to_string(i)));
        return true;
      });
      // The update returns an error text on failure, so an empty result means success.
      EXPECT_FALSE(failed) << *failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mirror_config_load(file, warn).size(), 8u);
}

}  // namespace
}  // namespace qor::mirror
