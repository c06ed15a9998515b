/*
 * Drives the workspace, search and file commands through their registered handlers and compares
 * the JSON they answer with, error sentences included. The free call looks a handler up by command
 * name, runs it with a Reply that fulfils a promise, and blocks until that promise is set. The
 * fixture's tests share one App and close the workspace before and after themselves, so a folder
 * opened by one does not reach the next. Files live in temporary trees made per test. The hook
 * test uses a separate App, because the hook it adds stays registered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/dispatcher.h"
#include "qor/testing/temp_tree.h"
#include "states/lsp_state.h"
#include "states/managed_states.h"
#include "states/projects_state.h"
#include "states/search_state.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"
#include "workspace/workspace_open.h"

namespace qor::shell {
namespace {

using nlohmann::json;
using qor::testing::TempTree;

// One command's outcome. A refusal carries its sentence in value as a JSON string, so a test can
// compare value directly whether ok is true or false.
struct Answer {
  bool ok = false;
  json value;
};

// An application with the states and hooks the workspace commands use. Watch tasks outlive the
// command that starts them, as in the program, so it lives as long as the process.
App& new_workspace_app() {
  auto* made = new App;
  made->states.emplace<WorkspaceState>();
  made->states.emplace<LspState>();
  made->states.emplace<SearchState>();
  made->states.emplace<ProjectsState>();
  made->states.emplace<VcsState>();
  // Comes after the states are in place, so no hook can run before the state it looks up exists.
  register_workspace_hooks(*made);
  return *made;
}

// Runs the command's handler as the dispatcher would and waits for its one answer.
Answer call(App& app, const std::string& command, json args) {
  // Shared because std::promise cannot be copied while the callback may be, and because a late
  // answer may still arrive after the wait below has given up and this function has returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  // Refusals are parsed as JSON too, so a handler that replied with bare text would throw here. A
  // second answer to the same command would make set_value throw.
  Reply reply(command, [promise](bool ok, std::string text) {
    promise->set_value({ok, json::parse(text)});
  });
  CommandHandler handler = command_handler(command_index(command));
  EXPECT_NE(handler, nullptr) << command;
  {
    // The invocation lives only for the handler's run, so a handler that answers later from
    // another thread must not depend on it.
    Invocation invocation(app, command, std::move(args), "main", reply);
    run_handler(handler, invocation);
  }
  // Lets go of this function's own Reply before the wait, so it is not what keeps the reply alive
  // meanwhile.
  reply = Reply();
  // A command that hangs becomes a test failure that names it, and the caller gets ok false with a
  // null value instead of blocking for ever.
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << command << " was not answered";
    return {};
  }
  return answer.get();
}

class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  // Made on first use and shared by the fixture's tests. Search index and recent projects may
  // therefore carry over from an earlier test; only what closing empties starts afresh.
  static App& shared_app() {
    static App& app = new_workspace_app();
    return app;
  }
  // Closing when nothing is open is allowed, so this also works before the first test.
  void SetUp() override { workspace_close_all(app); }
  void TearDown() override { workspace_close_all(app); }

  Answer call(const std::string& command, json args) {
    // The qualified name is needed: inside the class, plain call would find this member and not
    // the free function.
    return shell::call(app, command, std::move(args));
  }

  App& app = shared_app();
};

TEST_F(WorkspaceCommandsTest, TreeCommandsRefuseWithTheirSentences) {
  TempTree tree, outside;
  tree.write("src/a.ts", "x");
  tree.write("file.txt", "x");
  // A link that lies inside the tree but leads to a folder outside it, used below for the refusal
  // of a subtree path.
  std::filesystem::create_directory_symlink(outside.path(), tree.path() / "out");
  std::string root = tree.path().string();
  // With no folder open there is no root to measure a path against, so even an existing path is
  // refused.
  EXPECT_EQ(call("workspace_refresh", json::object()).value, "No workspace open");
  EXPECT_EQ(call("workspace_subtree", {{"path", root}}).value, "No workspace open");
  EXPECT_EQ(call("workspace_open", {{"path", root + "/file.txt"}}).value,
            "Not a directory: " + root + "/file.txt");
  EXPECT_EQ(call("workspace_open", {{"path", root + "/missing"}}).value,
            "Not a directory: " + root + "/missing");
  // The system would cut the path at the NUL and open the folder above instead; the sentence is
  // C text, so it ends there too.
  EXPECT_EQ(call("workspace_open", {{"path", root + std::string(1, '\0') + "/elsewhere"}}).value,
            "Not a directory: " + root);

  Answer opened = call("workspace_open", {{"path", root}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value["path"], root);
  // Folders come before files, and a link to a folder counts as one, so "out" precedes "src" and
  // both precede "file.txt".
  EXPECT_EQ(opened.value["children"][0]["name"], "out");

  struct Case {
    std::string path;
    std::string sentence;
  };
  // Three different refusals: a path that resolves outside the root, one that exists but is a
  // file, and one that does not exist, where the system's error follows the path.
  for (const Case& c : std::vector<Case>{
           {root + "/out", "Path is outside the workspace"},
           {root + "/file.txt", "Not a directory: " + root + "/file.txt"},
           {root + "/nope", root + "/nope: No such file or directory (os error 2)"},
       }) {
    Answer answer = call("workspace_subtree", {{"path", c.path}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.sentence);
  }
  // The dot-dot is resolved before answering, so "/src/../src" comes back as "/src" and stays
  // within the root.
  Answer sub = call("workspace_subtree", {{"path", root + "/src/../src"}});
  ASSERT_TRUE(sub.ok) << sub.value;
  EXPECT_EQ(sub.value["path"], root + "/src");
  EXPECT_TRUE(call("workspace_refresh", json::object()).ok);

  EXPECT_TRUE(call("workspace_close", json::object()).value.is_null());
  EXPECT_EQ(call("workspace_refresh", json::object()).value, "No workspace open");
}

TEST_F(WorkspaceCommandsTest, SearchContentReadsItsOptionsAndAnswersInFieldOrder) {
  TempTree tree;
  tree.write("a.txt", "one TODO\n");
  std::string root = tree.path().string();
  Answer hits = call("search_content", {{"root", root}, {"query", "todo"}, {"options", nullptr}});
  ASSERT_TRUE(hits.ok) << hits.value;
  ASSERT_EQ(hits.value.size(), 1u);
  EXPECT_EQ(hits.value[0],
            json({{"path", root + "/a.txt"}, {"line", 1}, {"column", 5}, {"text", "one TODO"}}));
  // The unknown key "x" is ignored rather than refused, while caseSensitive takes effect and
  // leaves no match.
  Answer sensitive =
      call("search_content",
           {{"root", root}, {"query", "todo"}, {"options", {{"caseSensitive", true}, {"x", 1}}}});
  EXPECT_TRUE(sensitive.ok && sensitive.value.empty());
  Answer positional =
      call("search_content", {{"root", root}, {"query", "todo"}, {"options", {true}}});
  EXPECT_TRUE(positional.ok && positional.value.empty());

  const std::string prefix = "invalid args `options` for command `search_content`: ";
  EXPECT_EQ(call("search_content", {{"root", root}, {"query", "x"}, {"options", "yes"}}).value,
            prefix + "invalid type: string \"yes\", expected struct SearchOptions");
  // A number is not taken for a boolean: 1 is refused instead of being read as true.
  EXPECT_EQ(call("search_content", {{"root", root}, {"query", "x"}, {"options", {{"useRegex", 1}}}})
                .value,
            prefix + "invalid type: integer `1`, expected a boolean");
  Answer bad =
      call("search_content", {{"root", root}, {"query", "("}, {"options", {{"useRegex", true}}}});
  EXPECT_FALSE(bad.ok);
  // Finding the prefix at position 0 is a starts-with check; the rest of the message is left open.
  EXPECT_EQ(bad.value.get<std::string>().rfind("regex parse error:", 0), 0u);
}

TEST_F(WorkspaceCommandsTest, FileAndIndexCommands) {
  TempTree tree;
  std::string root = tree.path().string();
  json status = call("search_index_status", json::object()).value;
  // Only the types are checked, because the shared App's index may hold names from an earlier
  // test.
  EXPECT_TRUE(status["count"].is_number_unsigned() && status["indexing"].is_boolean()) << status;
  // Folder "a" does not exist yet, so the write has to make it.
  EXPECT_TRUE(call("fs_write", {{"path", root + "/a/b.txt"}, {"content", "hi"}}).ok);
  EXPECT_EQ(call("fs_read", {{"path", root + "/a/b.txt"}}).value, "hi");
  EXPECT_EQ(call("fs_delete", {{"path", root + "/none"}}).value,
            "No such file or directory (os error 2)");
  Answer stats = call("fs_stat", {{"paths", {root + "/a/b.txt"}}});
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(stats.value[0]["size"], 2);
  // A null limit is accepted, and a query without matches answers an empty array, not null or an
  // error.
  EXPECT_EQ(call("search_files", {{"query", "zzqqzz"}, {"limit", nullptr}}).value, json::array());
}

// Regression: an agent's tool call naming /dev/zero grew the window by a gigabyte in seconds, and
// a FIFO held a pool thread for ever.
TEST_F(WorkspaceCommandsTest, FileReadsTakeRegularFilesOnly) {
  TempTree tree;
  std::string fifo = (tree.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO that has no writer normally blocks. If the check came after such an open, the
  // command would not answer and call would report a timeout.
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    Answer answer = call("fs_read", {{"path", path}});
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.value, "Not a regular file: devices, FIFOs and sockets are not read.") << path;
  }
}

// A write the page makes into the opened folder on the user's behalf never follows a link out of
// it, whether the link is the file itself or a folder on the way; writes within it still land.
TEST_F(WorkspaceCommandsTest, WriteWithinRootRefusesLinksOut) {
  TempTree tree;
  TempTree outside;
  std::string root = tree.path().string();
  std::filesystem::path away = outside.path() / "away.md";
  // The target does not exist, so the link dangles. A write that followed it would create away.md
  // outside, which the existence checks below would catch.
  std::filesystem::create_symlink(away, tree.path() / "planted.md");
  std::filesystem::create_directory_symlink(outside.path(), tree.path() / "out");

  // The first path is itself a link, the second passes through a linked folder; both must be
  // refused once "root" is given.
  for (const std::string rel : {"planted.md", "out/x.md"}) {
    Answer refused =
        call("fs_write", {{"path", root + "/" + rel}, {"content", "t"}, {"root", root}});
    EXPECT_FALSE(refused.ok) << rel;
    EXPECT_NE(refused.value.get<std::string>().find("path escapes the workspace root"),
              std::string::npos)
        << refused.value;
  }
  EXPECT_FALSE(std::filesystem::exists(away));
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "x.md"));

  // The folder in the path is missing and gets made, so the root check has to cope with parts that
  // do not exist yet.
  EXPECT_TRUE(
      call("fs_write", {{"path", root + "/.qzv/e.md"}, {"content", "ok"}, {"root", root}}).ok);
  EXPECT_EQ(call("fs_read", {{"path", root + "/.qzv/e.md"}}).value, "ok");
}

// Reading a file the folder ships, and removing one, below the root: a link out is refused, never
// followed, and removing it takes only the link. A new file is made only where nothing is.
TEST_F(WorkspaceCommandsTest, ReadCreateAndDeleteWithinRoot) {
  TempTree tree;
  TempTree outside;
  std::string root = tree.path().string();
  outside.write("secret.md", "outside");
  std::filesystem::create_symlink(outside.path() / "secret.md", tree.path() / "planted.md");
  tree.write("own.md", "inside");

  // Passing "root" must not change the result for an ordinary file within it.
  EXPECT_EQ(call("fs_read", {{"path", root + "/own.md"}, {"root", root}}).value, "inside");
  Answer refused = call("fs_read", {{"path", root + "/planted.md"}, {"root", root}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "path escapes the workspace root: " + root + "/planted.md");
  EXPECT_EQ(call("fs_read", {{"path", root + "/none.md"}, {"root", root}}).value,
            "No such file or directory (os error 2)");

  // The existing file must survive the refusal with its content, which the next check confirms.
  EXPECT_EQ(call("fs_create", {{"path", root + "/own.md"}, {"root", root}}).value,
            "A file or folder named own.md already exists here.");
  EXPECT_EQ(TempTree::read(tree.path() / "own.md"), "inside");
  EXPECT_TRUE(call("fs_create", {{"path", root + "/new.md"}, {"root", root}}).ok);
  EXPECT_EQ(TempTree::read(tree.path() / "new.md"), "");

  EXPECT_TRUE(call("fs_delete", {{"path", root + "/planted.md"}, {"root", root}}).ok);
  EXPECT_FALSE(std::filesystem::is_symlink(tree.path() / "planted.md"));
  EXPECT_EQ(TempTree::read(outside.path() / "secret.md"), "outside");
}

// Each subsystem's hooks run on every open, with the folder, after the hooks added before them, and
// on every close, when the parts of the subsystems before them are already empty.
TEST(WorkspaceHooksTest, OpenAndCloseRunEveryAddedHookInOrder) {
  // Not the fixture's App: a hook added here stays, and would go on running during the other
  // tests.
  static App& app = new_workspace_app();
  // Written by the hook on the watch task's thread and read by the test, so calls is touched under
  // lock. The hooks share ownership because they outlive the test body.
  struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
  };
  auto seen = std::make_shared<Seen>();
  WorkspaceHook hook;
  hook.opened = [seen](App& app, const OpeningFolder& folder) {
    // The watcher and the repository belong to hooks registered earlier. Finding both set shows
    // that those have already run for this folder.
    bool watching = app.states.find<WorkspaceState>()->watcher() != nullptr;
    bool repository = app.states.find<VcsState>()->repo_path() == folder.path();
    std::lock_guard guard(seen->lock);
    seen->calls.push_back("opened " + folder.path() + (watching ? " watching" : "") +
                          (repository ? " repository" : ""));
    seen->changed.notify_all();
    // True lets the open go on to later hooks; false would end it.
    return true;
  };
  hook.closing = [seen](App& app) {
    bool emptied =
        !app.states.find<WorkspaceState>()->root() && !app.states.find<VcsState>()->repo_path();
    std::lock_guard guard(seen->lock);
    seen->calls.push_back(emptied ? "closing emptied" : "closing");
  };
  app.workspace_hooks.add(hook);

  TempTree tree;
  const std::string root = tree.path().string();
  // Makes the folder a repository, so that the version control state has a path for the hook to
  // find.
  ASSERT_EQ(std::system(("git init -q '" + root + "'").c_str()), 0);
  Answer opened = call(app, "workspace_open", {{"path", root}});
  ASSERT_TRUE(opened.ok) << opened.value;
  {
    // The watch task runs after the command has answered.
    std::unique_lock guard(seen->lock);
    ASSERT_TRUE(seen->changed.wait_for(guard, std::chrono::seconds(60),
                                       [&] { return !seen->calls.empty(); }));
  }
  // Runs with the lock released, because the closing hook takes the same lock and would otherwise
  // deadlock.
  EXPECT_TRUE(call(app, "workspace_close", json::object()).ok);
  std::lock_guard guard(seen->lock);
  // Exactly two entries in this order: each hook ran once, the opening one before the closing one.
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"opened " + root + " watching repository",
                                                   "closing emptied"}));
}

}  // namespace
}  // namespace qor::shell
