/*
 * The tests cover the registry of open windows and the list functions built on its records. The
 * registry ties a window id to its info and its link, and the link's identity decides whether a
 * removal still applies. window_for_root searches a copy or a literal list of records for a
 * folder, and the last test combines it with set_root under the claim lock, from several threads.
 */
#include "qor/desk/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qor::desk {
namespace {

// Keeps sent frames in memory and reports success for each. The registry tests mostly need it as a
// distinct object whose address can be compared.
struct FakeLink : LinkEnd {
  bool send(std::string frame) override {
    sent.push_back(std::move(frame));
    return true;
  }
  std::vector<std::string> sent;
};

// The name is derived from the root, so a record without a folder has no name either.
WindowInfo window(const std::string& id, std::uint64_t opened_at,
                  std::optional<std::string> root = std::nullopt) {
  WindowInfo info;
  info.id = id;
  info.opened_at = opened_at;
  info.root = root;
  info.name = desk_root_name(root);
  return info;
}

// The path normalizer handed to window_for_root: "/srv/proj//" becomes "/srv/proj", and "/"
// becomes empty. Letter case is kept.
std::string trim_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

TEST(Registry, AnOldLinkEndingDoesNotRemoveTheWindowThatRejoined) {
  Registry registry;
  auto old_link = std::make_shared<FakeLink>();
  auto new_link = std::make_shared<FakeLink>();
  registry.insert("w1", window("w1", 1), old_link);
  // Inserting under an id already present replaces its link, as when a window reconnects before
  // its old connection has ended.
  registry.insert("w1", window("w1", 1), new_link);
  // The late end of the old connection passes the old pointer, which no longer matches, so the
  // rejoined window stays registered.
  EXPECT_FALSE(registry.remove_if_link("w1", old_link.get()));
  EXPECT_EQ(registry.link_of("w1"), new_link);
  EXPECT_TRUE(registry.remove_if_link("w1", new_link.get()));
  EXPECT_EQ(registry.link_of("w1"), nullptr);
}

TEST(Registry, InfoUpdatesReportOnlyRealChanges) {
  Registry registry;
  registry.insert("w1", window("w1", 1), std::make_shared<FakeLink>());
  EXPECT_FALSE(registry.update_info("w1", window("w1", 1)));
  auto ready = window("w1", 1);
  ready.ready = true;
  EXPECT_TRUE(registry.update_info("w1", ready));
  EXPECT_EQ(registry.ready_of("w1"), true);
  EXPECT_EQ(registry.ready_of("w9"), std::nullopt);
  // An unknown id reports no change, the same answer as for identical info.
  EXPECT_FALSE(registry.update_info("w9", ready));
}

TEST(WindowList, SortedByOpeningWithTheHostAfterATie) {
  // w1 and the host wh both opened at 3, so the tie rule puts wh second; w2, opened at 5, moves
  // from first to last.
  auto list = build_window_list("wh", {window("w2", 5), window("w1", 3)}, window("wh", 3));
  ASSERT_EQ(list.windows.size(), 3u);
  EXPECT_EQ(list.windows[0].id, "w1");
  EXPECT_EQ(list.windows[1].id, "wh");
  EXPECT_EQ(list.windows[2].id, "w2");
  auto json = window_list_json(list, "w2");
  EXPECT_EQ(json["me"], "w2");
  EXPECT_FALSE(window_list_json(list).contains("me"));
}

TEST(WindowList, FindingAFolderSkipsTheAskingWindow) {
  std::vector<WindowInfo> windows = {window("w1", 1, "/srv/proj/"), window("w2", 2, "/srv/proj")};
  EXPECT_EQ(window_for_root(windows, trim_slashes, "/srv/proj", std::nullopt), "w1");
  // Both folders normalize to "/srv/proj". With w1 asking, its own record is passed over and w2 is
  // found.
  EXPECT_EQ(window_for_root(windows, trim_slashes, "/srv/proj//", "w1"), "w2");
  EXPECT_EQ(window_for_root(windows, trim_slashes, "/srv/Proj", std::nullopt), std::nullopt);
  EXPECT_EQ(window_for_root({windows[0]}, trim_slashes, "/srv/proj", "w1"), std::nullopt);
}

TEST(WindowList, RootNames) {
  EXPECT_EQ(desk_root_name(std::nullopt), std::nullopt);
  EXPECT_EQ(desk_root_name("/srv/Proj/"), "Proj");
  // The root folder has an empty name, which differs from having no folder at all.
  EXPECT_EQ(desk_root_name("/"), "");
  EXPECT_EQ(desk_root_name("proj"), "proj");
  EXPECT_EQ(desk_root_name("/a/back\\slash"), "back\\slash");
}

// Many windows claim one folder at once; the claim lock makes exactly one of them its holder.
TEST(Registry, SimultaneousClaimsOfOneFolderGiveOneHolder) {
  Registry registry;
  constexpr int kWindows = 8;
  for (int i = 0; i < kWindows; ++i) {
    std::string label = "w" + std::to_string(i);
    registry.insert(label, window(label, i), std::make_shared<FakeLink>());
  }
  std::atomic<int> holders{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWindows; ++i) {
    // The index is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, i] {
      std::string label = "w" + std::to_string(i);
      // Held until the lambda ends, so the search and set_root form one step. Without it, two
      // threads could both find no holder and both claim "/f".
      auto lock = registry.claim_lock();
      auto other = window_for_root(registry.records(), trim_slashes, "/f", label);
      std::this_thread::yield();  // widen the gap between the test and the record
      if (!other) {
        registry.set_root(label, "/f", desk_root_name("/f"));
        ++holders;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(holders.load(), 1);
}

}  // namespace
}  // namespace qor::desk
