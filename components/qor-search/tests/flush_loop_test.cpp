/*
 * Checks the way of a file change from the watcher through the flush loop to the index and the
 * receiver of batches. Changes are fed to the loop by hand in the first tests and by a real
 * inotify watcher in the last one. A collector shared between threads stores the batches the loop
 * hands out, and the tests wait on it for a path before looking at the rest. Teardown goes against
 * the flow: the watcher ends first, then the loop, while the collector still exists.
 */
#include "qor/search/flush_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "qor/testing/temp_tree.h"

namespace qor::search {
namespace {

using qor::testing::TempTree;
using namespace std::chrono_literals;

// Collects the batches a loop hands out; waits with a generous bound, never asserts on time.
class Batches {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive the loop that
  // calls it. In the tests it is declared before the loop, and the loop is stopped before the test
  // ends.
  ChangeSink sink() {
    return [this](std::vector<std::string> paths) {
      std::lock_guard guard(lock_);
      batches_.push_back(std::move(paths));
      changed_.notify_all();
    };
  }

  // Waits until some batch holds `path`; gives every batch received so far.
  std::vector<std::vector<std::string>> wait_for(const std::string& path) {
    std::unique_lock guard(lock_);
    // The condition is checked under the lock before the first wait, so a batch that came earlier
    // is not missed. After 30 seconds the wait gives up without failing; callers have to look for
    // the path in what is returned.
    changed_.wait_for(guard, 30s, [&] {
      for (const auto& batch : batches_) {
        for (const auto& p : batch) {
          if (p == path) return true;
        }
      }
      return false;
    });
    return batches_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> batches_;
};

bool contains(const std::vector<std::vector<std::string>>& batches, const std::string& path) {
  for (const auto& batch : batches) {
    if (std::find(batch.begin(), batch.end(), path) != batch.end()) return true;
  }
  return false;
}

TEST(FlushLoopTest, FoldsRepeatsFiltersSkippedNamesAndFeedsTheIndex) {
  TempTree tree;
  std::string root = tree.path().string();
  tree.write("src/a.ts", "x");
  FileNameIndex index;
  Batches batches;
  auto loop = FlushLoop::start(root, index, batches.sink(), 20ms);
  ASSERT_NE(loop, nullptr);

  WatchResult burst;
  // The same path five times must come out as one entry.
  for (int i = 0; i < 5; ++i) burst.paths.push_back(root + "/src/a.ts");
  for (const char* skipped :
       {"/node_modules/x.js", "/src/.env", "/target/debug/a", "/.git/HEAD", "/venv/lib/a.py"}) {
    burst.paths.push_back(root + skipped);
  }
  burst.paths.push_back("/elsewhere/file.txt");
  burst.paths.push_back(root);  // the folder itself is not below itself
  loop->add(burst);
  // This result is marked as an error, so its path must not show up in the batch expected below.
  loop->add(WatchResult{true, {root + "/error-result"}});

  auto seen = batches.wait_for(root + "/src/a.ts");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::vector<std::string>{root + "/src/a.ts"});
  // The index holds the batch before the sink hears of it.
  EXPECT_EQ(index.query("a.ts", 10), std::vector<std::string>{"src/a.ts"});
  loop->stop();
  EXPECT_FALSE(loop->running());
}

TEST(FlushLoopTest, OpenedFolderMayItselfBeginWithADot) {
  TempTree tree;
  // The rule that drops dot names applies to the part below the opened folder. Applied to the full
  // path, it would drop everything in this project.
  std::string root = tree.path().string() + "/.hidden-project";
  tree.write(".hidden-project/a.txt", "x");
  Batches batches;
  auto loop = FlushLoop::start(root, FileNameIndex(), batches.sink(), 20ms);
  ASSERT_NE(loop, nullptr);
  loop->add(WatchResult{false, {root + "/a.txt"}});
  EXPECT_TRUE(contains(batches.wait_for(root + "/a.txt"), root + "/a.txt"));
  loop->stop();
}

TEST(InotifyWatcherTest, ReportsChangesOfWatchedFoldersOnly) {
  TempTree tree;
  std::string root = tree.path().string();
  tree.mkdir("watched");
  tree.mkdir("node_modules");
  Batches batches;
  auto loop = FlushLoop::start(root, FileNameIndex(), batches.sink(), FlushLoop::kPeriod);
  ASSERT_NE(loop, nullptr);
  std::string error;
  auto watcher =
      make_inotify_watcher([loop](const WatchResult& result) { loop->add(result); }, &error);
  ASSERT_NE(watcher, nullptr) << error;
  EXPECT_TRUE(watcher->watch(root));
  EXPECT_TRUE(watcher->watch(root + "/watched"));
  // Watched on purpose, so that its changes do arrive and it is the loop that has to drop them.
  EXPECT_TRUE(watcher->watch(root + "/node_modules"));
  EXPECT_FALSE(watcher->watch(root + "/missing"));

  tree.write("node_modules/dep.js", "x");
  tree.write(".env", "x");
  tree.write("watched/a.txt", "1");
  std::filesystem::rename(tree.path() / "watched/a.txt", tree.path() / "watched/b.txt");
  // The new folder is reported through the watch on the root. Its content is not, because a watch
  // covers one folder and not those below it.
  tree.mkdir("fresh");
  tree.write("fresh/unwatched.txt", "x");
  tree.write("last.txt", "x");  // events arrive in order: once this is seen, the rest was too

  auto seen = batches.wait_for(root + "/last.txt");
  EXPECT_TRUE(contains(seen, root + "/watched/a.txt"));
  EXPECT_TRUE(contains(seen, root + "/watched/b.txt"));
  EXPECT_TRUE(contains(seen, root + "/fresh"));
  EXPECT_FALSE(contains(seen, root + "/fresh/unwatched.txt"));
  EXPECT_FALSE(contains(seen, root + "/node_modules/dep.js"));
  EXPECT_FALSE(contains(seen, root + "/.env"));
  // Creating and writing a file can raise several events for one path; within a batch it must
  // still stand once.
  for (const auto& batch : seen) {
    EXPECT_EQ(std::set<std::string>(batch.begin(), batch.end()).size(), batch.size());
  }

  watcher.reset();  // returns only once the handler no longer runs
  // Stopped after the watcher, so no change is added to a stopped loop.
  loop->stop();
}

}  // namespace
}  // namespace qor::search
