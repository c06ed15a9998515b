/*
 * Opens folders against a fake watcher and checks what that leaves in the App's states, the log
 * and the emitted events. An open takes a generation from set_root and hands it to
 * workspace_watch_start, which runs the opened hooks; an open whose generation has been overtaken
 * must leave the newer one alone. The fixture replaces the process-wide event emitter and log sink
 * and puts them back after closing the workspace. Its mutex guards what those callbacks record,
 * since the flush loop reports changes from another thread. The last test covers the recent
 * projects list without an App.
 */
#include "workspace/workspace_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/app_log.h"
#include "core/events.h"
#include "qor/search/flush_loop.h"
#include "qor/testing/temp_tree.h"
#include "states/lsp_state.h"
#include "states/managed_states.h"
#include "states/projects_state.h"
#include "states/search_state.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"
#include "stores/projects_store.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::TempTree;

// Stands in for inotify: records the folders it is asked to watch and lets a test deliver
// results as the platform would.
class FakeWatcher : public search::FileWatcher {
 public:
  // The handler is kept, not called, so no change arrives until a test delivers one.
  explicit FakeWatcher(search::WatchHandler handler) : handler_(std::move(handler)) {}
  bool watch(const std::string& folder) override {
    folders.push_back(folder);
    return true;
  }
  // Calls the handler at once on the test's thread; the event for the page follows later, from the
  // flush loop.
  void deliver(std::vector<std::string> paths) { handler_({false, std::move(paths)}); }
  std::vector<std::string> folders;

 private:
  search::WatchHandler handler_;
};

// Everything a test sees of the program: the events, the log and the last fake watcher.
class WorkspaceOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states.emplace<WorkspaceState>();
    app.states.emplace<LspState>();
    app.states.emplace<SearchState>();
    app.states.emplace<ProjectsState>();
    app.states.emplace<VcsState>();
    register_workspace_hooks(app);
    // Must be set before a folder is opened, as the factory is what the open calls to get its
    // watcher.
    app.workspace_seams().make_watcher = [this](search::WatchHandler handler, std::string* error) {
      std::lock_guard guard(lock);
      if (fail_watcher) {
        *error = "no watcher here";
        // A null watcher together with the error text is how a factory reports that it could not
        // start.
        return std::unique_ptr<search::FileWatcher>();
      }
      auto watcher = std::make_unique<FakeWatcher>(std::move(handler));
      // Only a borrowed pointer: ownership goes to the caller, so an entry is valid only while
      // that watcher is still held, and not after a close.
      watchers.push_back(watcher.get());
      return std::unique_ptr<search::FileWatcher>(std::move(watcher));
    };
    previous_emitter = set_event_emitter([this](std::string_view name, const std::string& json) {
      std::lock_guard guard(lock);
      events.emplace_back(std::string(name), nlohmann::json::parse(json));
      // Wakes wait_for_change, which then looks through the recorded events again.
      changed.notify_all();
      return std::optional<std::string>();
    });
    previous_log = set_log_sink(
        [this](long long, std::string_view category, LogLevel, std::string_view message) {
          std::lock_guard guard(lock);
          // Other categories are dropped, so tests can compare the whole list of workspace
          // messages.
          if (category == "workspace") logs.emplace_back(message);
        });
  }

  void TearDown() override {
    // Comes first because it stops the flush loop. The emitter and the sink hold a pointer to this
    // fixture and must be replaced before it is destroyed.
    workspace_close_all(app);
    set_event_emitter(previous_emitter);
    set_log_sink(previous_log);
  }

  void open(const std::string& folder) {
    // Does on the test's thread what the command leaves to a task, so the watcher and the log can
    // be checked as soon as this returns.
    workspace_watch_start(app, folder, ws().set_root(folder));
  }

  WorkspaceState& ws() { return *app.states.find<WorkspaceState>(); }

  bool wait_for_change(const std::string& path) {
    std::unique_lock guard(lock);
    // The condition is tested before waiting, so an event that arrived earlier counts too. After
    // 30 seconds without the path the result is false.
    return changed.wait_for(guard, 30s, [&] {
      for (const auto& [name, payload] : events) {
        if (name == "fs:changed" && payload.is_array()) {
          for (const auto& p : payload) {
            if (p == path) return true;
          }
        }
      }
      return false;
    });
  }

  App app;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<FakeWatcher*> watchers;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> logs;
  bool fail_watcher = false;
  EventEmitter previous_emitter;
  LogSink previous_log;
};

TEST_F(WorkspaceOpenTest, WatchesShownFoldersRecordsTheFolderAndReportsChanges) {
  TempTree tree;
  tree.write("src/deep/a.ts", "");
  tree.write("node_modules/pkg/index.js", "");
  tree.write(".git-like/x", "");
  tree.write("build/out.txt", "");
  // Leads to a folder that is watched where it lies, so the link must not add a second watch.
  fs::create_directory_symlink(tree.path() / "src", tree.path() / "linked");
  std::string root = tree.path().string();
  open(root);

  ASSERT_EQ(watchers.size(), 1u);
  // Compared as a set, because the order in which folders are watched does not matter. The size
  // check above guards the index into watchers.
  std::set<std::string> watched(watchers[0]->folders.begin(), watchers[0]->folders.end());
  // Four folders with the root, matching the count in the log below. Names skipped by the tree,
  // such as node_modules and those with a leading dot, get no watch.
  EXPECT_EQ(watched,
            (std::set<std::string>{root, root + "/src", root + "/src/deep", root + "/build"}));
  EXPECT_NE(ws().watcher(), nullptr);
  EXPECT_EQ(ws().root(), root);
  EXPECT_FALSE(app.states.find<VcsState>()->repo_path());  // not a repository
  nlohmann::json projects = app.states.find<ProjectsState>()->list();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["path"], root);
  EXPECT_EQ(projects[0]["name"], tree.path().filename().string());
  // The folder is reported as opened only after its watches are set, and by its name, not its full
  // path.
  EXPECT_EQ(logs,
            (std::vector<std::string>{"Watching 4 directories",
                                      "Workspace opened: " + tree.path().filename().string()}));

  tree.write("src/new.ts", "");
  // One batch mixes a shown path with a skipped one; only the first may reach the page.
  watchers[0]->deliver({root + "/src/new.ts", root + "/node_modules/pkg/x.js"});
  ASSERT_TRUE(wait_for_change(root + "/src/new.ts"));
  {
    std::lock_guard guard(lock);
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(payload.dump().find("node_modules"), std::string::npos);
    }
  }
  // The index already holds the batch (the build may still be running; it swaps in its own walk).
  search::FileNameIndex index = app.states.find<SearchState>()->index();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (index.indexing() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // The index answers with paths relative to the root.
  EXPECT_EQ(index.query("new.ts", 5), std::vector<std::string>{"src/new.ts"});
}

// Regression: just after another folder was opened, the file search answered with the previous
// folder's paths while the new folder's watches were being set up and its build ran.
TEST_F(WorkspaceOpenTest, FileSearchNeverAnswersWithThePreviousFolderAfterAnOpen) {
  TempTree first, second;
  first.write("old.txt", "");
  second.write("new.txt", "");
  // Taken before either open and used after both, so it must follow the state's index and not be a
  // snapshot of it.
  search::FileNameIndex index = app.states.find<SearchState>()->index();
  // Waits for the running build, at most 30 seconds, then asks with an empty query, which matches
  // all names up to the limit of 10.
  auto built = [&] {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (index.indexing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return index.query("", 10);
  };
  open(first.path().string());
  ASSERT_EQ(built(), std::vector<std::string>{"old.txt"});

  // A marker that fails the check below if the factory was not called, since an empty list would
  // pass unnoticed.
  std::vector<std::string> answered_while_watching{"not asked"};
  search::WatcherFactory make_watcher = app.workspace_seams().make_watcher;
  // Asks the index at the moment the watches are being set up, then passes on to the fixture's
  // factory. That one is captured by copy, because this assignment overwrites the place it came
  // from.
  app.workspace_seams().make_watcher = [&, make_watcher](search::WatchHandler handler,
                                                         std::string* error) {
    answered_while_watching = index.query("", 10);
    return make_watcher(std::move(handler), error);
  };
  open(second.path().string());
  // No answer at all is acceptable during the open; a path from the first folder is not.
  for (const std::string& path : answered_while_watching) EXPECT_EQ(path, "new.txt");
  EXPECT_EQ(built(), std::vector<std::string>{"new.txt"});
}

TEST_F(WorkspaceOpenTest, RepositoryAtTheFolderItselfOnly) {
  TempTree tree;
  ASSERT_EQ(std::system(("git init -q '" + tree.path().string() + "'").c_str()), 0);
  tree.mkdir("sub");
  // The repository lies one level up. Opening a subfolder must not pick it up from the parent.
  open((tree.path() / "sub").string());
  EXPECT_FALSE(app.states.find<VcsState>()->repo_path());
  open(tree.path().string());
  EXPECT_EQ(app.states.find<VcsState>()->repo_path(), tree.path().string());
}

// Regression: a cloned folder whose repository names its work tree elsewhere (core.worktree) had
// source control list, discard and commit there.
TEST_F(WorkspaceOpenTest, ARepositoryReachingOutsideTheFolderIsNotOpenedAndSaysWhy) {
  TempTree tree;
  // A sibling of the repository, so the work tree lies outside the folder that gets opened.
  fs::path home = tree.mkdir("home");
  std::string repo = tree.mkdir("cloned").string();
  ASSERT_EQ(std::system(("git init -q '" + repo + "' && git -C '" + repo +
                         "' config core.worktree '" + home.string() + "'")
                            .c_str()),
            0);
  open(repo);
  EXPECT_FALSE(app.states.find<VcsState>()->repo_path());
  std::lock_guard guard(lock);
  // The folder still opens. The log has to give the reason, or source control would just be
  // missing.
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Source control is off: the repository's work tree " + home.string() +
                          " lies outside the opened folder."),
            logs.end());
}

// Regression: the watch task of a folder opened earlier finished late and replaced (or emptied)
// the watcher of the folder opened after it.
TEST_F(WorkspaceOpenTest, LateWatchTaskOfAnEarlierFolderChangesNothing) {
  TempTree first, second;
  // Both generations are taken before a watch task starts, so the first is already out of date
  // when its task runs last.
  std::uint64_t first_generation = ws().set_root(first.path().string());
  std::uint64_t second_generation = ws().set_root(second.path().string());
  workspace_watch_start(app, second.path().string(), second_generation);
  ASSERT_EQ(watchers.size(), 1u);
  // Held here so that the comparison after the late task is with a watcher that still exists.
  std::shared_ptr<search::FileWatcher> installed = ws().watcher();
  workspace_watch_start(app, first.path().string(), first_generation);
  EXPECT_EQ(ws().watcher(), installed);
  {
    std::shared_ptr<search::FlushLoop> flush = ws().flush();
    ASSERT_NE(flush, nullptr);
    // A late task must not stop the newer folder's loop either, or changes would no longer be
    // reported.
    EXPECT_TRUE(flush->running());
  }
  nlohmann::json projects = app.states.find<ProjectsState>()->list();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["path"], second.path().string());
}

TEST_F(WorkspaceOpenTest, CloseEmptiesEveryPartAndStopsTheFlushLoop) {
  TempTree tree;
  open(tree.path().string());
  // Keeps the loop alive past the close, so it can still be asked whether it stopped.
  std::shared_ptr<search::FlushLoop> flush = ws().flush();
  ASSERT_NE(flush, nullptr);
  workspace_close_all(app);
  EXPECT_FALSE(flush->running());
  EXPECT_FALSE(ws().root());
  EXPECT_EQ(ws().watcher(), nullptr);
  EXPECT_EQ(ws().flush(), nullptr);
  EXPECT_FALSE(app.states.find<VcsState>()->repo_path());
  workspace_close_all(app);  // twice is fine
}

TEST_F(WorkspaceOpenTest, WatcherThatCannotStartLeavesTheRootOpenWithoutWatching) {
  TempTree tree;
  fail_watcher = true;
  open(tree.path().string());
  EXPECT_EQ(ws().root(), tree.path().string());
  EXPECT_EQ(ws().watcher(), nullptr);
  EXPECT_EQ(ws().flush(), nullptr);
  // The open ends at the failed watcher, before the folder is recorded among the recent projects.
  EXPECT_TRUE(app.states.find<ProjectsState>()->list().empty());
  EXPECT_EQ(logs, std::vector<std::string>{"could not start the file watcher"});
}

// An opened hook that finds its open overtaken ends the open: no later hook runs, nothing is left
// watching and the folder is not reported as opened.
TEST_F(WorkspaceOpenTest, AHookThatFindsItsOpenLateEndsTheOpen) {
  TempTree first, second;
  bool later_ran = false;
  WorkspaceHook overtaken;
  overtaken.opened = [&](App&, const OpeningFolder& folder) {
    // Stands for another open arriving meanwhile: a new root means a new generation, so current()
    // gives false for this folder.
    ws().set_root(second.path().string());
    return folder.current();
  };
  WorkspaceHook later;
  later.opened = [&](App&, const OpeningFolder&) {
    later_ran = true;
    return true;
  };
  // Added after the fixture's registration, so the watcher has already been set up when this hook
  // runs and has to be taken down again.
  app.workspace_hooks.add(overtaken);
  app.workspace_hooks.add(later);
  open(first.path().string());
  EXPECT_FALSE(later_ran);
  EXPECT_EQ(ws().root(), second.path().string());
  EXPECT_EQ(ws().watcher(), nullptr);
  EXPECT_EQ(ws().flush(), nullptr);
  // The watches were set, but the message about the opened folder is missing because the hooks did
  // not all finish.
  EXPECT_EQ(logs, std::vector<std::string>{"Watching 1 directories"});
}

TEST(RecentProjectsTest, KnownFolderKeepsItsPlaceNewOneGoesFirstAndTheListStaysAtFifty) {
  nlohmann::json projects = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) {
    projects.push_back({{"path", "/p" + std::to_string(i)}, {"name", "keep"}, {"last_opened", 1}});
  }
  // A known path gets only a new time; its position and its stored name stay, so "renamed" is
  // ignored.
  touch_recent_project(projects, "/p7", "renamed", 99);
  EXPECT_EQ(projects[7]["last_opened"], 99);
  EXPECT_EQ(projects[7]["name"], "keep");
  // The list is full, so the new entry at the front pushes out the last one: /p48 moves from index
  // 48 to 49 and /p49 is dropped.
  touch_recent_project(projects, "/new", "new", 100);
  ASSERT_EQ(projects.size(), 50u);
  EXPECT_EQ(projects[0]["path"], "/new");
  EXPECT_EQ(projects[49]["path"], "/p48");
}

}  // namespace
}  // namespace qor::shell
