/*
 * Checks which shell find_default_shell picks, and the source it reports, against a table of
 * cases. Each case gets its own temporary tree, cleared variables and fresh places, arranges what
 * the lookup may find and returns the path it expects. Many cases also plant candidates of lower
 * rank, so they prove the order and not just that a candidate is found. A second test checks the
 * places taken from the running process.
 */
#include "qor/pty/default_shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "qor/testing/temp_tree.h"

namespace qor::pty {
namespace {

namespace fs = std::filesystem;

// The variables the lookup reads, set for one case and put back afterwards.
class LookupEnvironment {
 public:
  // The constructor and the destructor both walk this list, so a variable that a case sets has to
  // be in it; otherwise its value would leak into the cases that follow.
  static constexpr const char* kNames[] = {"QUORVANE_SHELL_BIN", "QXS_BIN", kShellDevLayoutVariable,
                                           "XDG_DATA_HOME",      "PATH",    "SHELL"};
  // Clears each variable after copying its value, so the developer's own PATH or SHELL cannot
  // decide a case. A variable that was unset gets no entry in saved_, which is how the destructor
  // knows to unset it again.
  LookupEnvironment() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  ~LookupEnvironment() {
    for (const char* name : kNames) {
      auto found = saved_.find(name);
      if (found == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, found->second.c_str(), 1);
      }
    }
  }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  std::map<std::string, std::string> saved_;
};

// Writes a small script and makes it executable, since write alone is not asked for any mode.
// Gives the full path, which many cases return as the expected result.
fs::path program(const testing::TempTree& tree, const std::string& relative) {
  fs::path path = tree.write(relative, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

const std::string kTarget = "rookar/packages/qxs/target/release/qxs";
const std::string kResources = "rookar/packages/desktop/resources/qxs";

// One row of the table. The expected path comes from arrange and not from a field, because most
// paths lie in a temporary tree that exists only while the case runs.
struct Case {
  const char* name;
  std::optional<std::string> override_shell;
  // Builds the fixture, sets variables and places; gives the expected path.
  std::function<std::string(const testing::TempTree&, LookupEnvironment&, ShellLookupPlaces&)>
      arrange;
  std::string source;
};

TEST(DefaultShell, LookupOrder) {
  const Case cases[] = {
      {"an override wins exactly as given", std::string("  zsh  "),
       [](auto&, auto& env, auto&) {
         // Set as a rival, so the case shows that the override outranks it. The blanks around zsh
         // must come back untrimmed.
         env.set("QUORVANE_SHELL_BIN", "/opt/qxs");
         return std::string("  zsh  ");
       },
       "override"},
      {"a blank override is ignored", std::string(" \t\u3000"),
       [](auto&, auto& env, auto&) {
         // The override holds a space, a tab and U+3000, the ideographic space, so blank covers
         // more than ASCII whitespace.
         env.set("QUORVANE_SHELL_BIN", "/opt/qxs");
         return std::string("/opt/qxs");
       },
       "qxs"},
      {"an empty QUORVANE_SHELL_BIN gives way to QXS_BIN, unchecked on disk", std::nullopt,
       [](auto&, auto& env, auto&) {
         env.set("QUORVANE_SHELL_BIN", "");
         env.set("QXS_BIN", "/does/not/exist/qxs");
         return std::string("/does/not/exist/qxs");
       },
       "qxs"},
      {"qxs beside the program wins over the layouts and PATH", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         // The development layout, its switch and a qxs on PATH are all in place as well, so only
         // the order of the lookup can make bin/qxs win.
         places.exe_dir = tree.path() / "bin";
         places.cwd = tree.mkdir("work");
         program(tree, "work/" + kTarget);
         program(tree, "path/qxs");
         env.set(kShellDevLayoutVariable, "1");
         env.set("PATH", (tree.path() / "path").string());
         return program(tree, "bin/qxs").string();
       },
       "qxs"},
      {"a folder named qxs is not a shell", std::nullopt,
       [](auto& tree, auto&, auto& places) {
         // The name exists but is a folder, so a bare existence check would wrongly accept it.
         // With the variables cleared, the lookup falls through to /bin/sh.
         tree.mkdir("bin/qxs");
         places.exe_dir = tree.path() / "bin";
         return std::string("/bin/sh");
       },
       "os"},
      {"a development layout five folders up is found with the switch", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         // Going up from e passes d, c, b and a and reaches the tree's root at the fifth step,
         // where the layout lies.
         places.cwd = tree.mkdir("a/b/c/d/e");
         env.set(kShellDevLayoutVariable, "1");
         return program(tree, kTarget).string();
       },
       "qxs"},
      {"six folders up is too far", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         // One folder deeper than the case before: the root is now the sixth step up, so the same
         // file is out of reach although the switch is on.
         places.cwd = tree.mkdir("a/b/c/d/e/f");
         program(tree, kTarget);
         env.set(kShellDevLayoutVariable, "1");
         return std::string("/bin/sh");
       },
       "os"},
      {"without the switch a cloned repository cannot plant the shell", std::nullopt,
       [](auto& tree, auto&, auto& places) {
         places.cwd = tree.mkdir("repo");
         // Both layouts lie right in the current folder, so the cleared switch is the only thing
         // that keeps them from being used.
         program(tree, "repo/" + kTarget);
         program(tree, "repo/" + kResources);
         return std::string("/bin/sh");
       },
       "os"},
      {"in one folder the target/release layout comes first", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         places.cwd = tree.path();
         program(tree, kResources);
         env.set(kShellDevLayoutVariable, "1");
         return program(tree, kTarget).string();
       },
       "qxs"},
      {"the per-user install", std::nullopt,
       [](auto& tree, auto& env, auto&) {
         // PATH offers a qxs too, so this also shows that the per-user install ranks above PATH.
         env.set("XDG_DATA_HOME", (tree.path() / "data").string());
         program(tree, "path/qxs");
         env.set("PATH", (tree.path() / "path").string());
         return program(tree, "data/Rookar/resources/qxs").string();
       },
       "qxs"},
      {"PATH: relative entries (the current folder) are never searched", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         places.cwd = tree.path();
         program(tree, "qxs");
         program(tree, "later/qxs");
         // Gives three entries: ".", an empty one, which by POSIX convention means the current
         // folder, and the absolute later folder. The chdir below makes the first two point at the
         // planted qxs, so a search that honoured them would return the wrong file.
         env.set("PATH", ".::" + (tree.path() / "later").string());
         EXPECT_EQ(::chdir(tree.path().c_str()), 0);
         return (tree.path() / "later" / "qxs").string();
       },
       "qxs"},
      {"$SHELL when nothing else is there", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         places.account_shell = program(tree, "account/sh").string();
         std::string shell = program(tree, "user/zsh").string();
         env.set("SHELL", shell);
         return shell;
       },
       "os"},
      {"the account's shell when $SHELL names no program", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         // The path is never created, so $SHELL is passed over. emplace returns the string it
         // stores, which serves as the expected path as well.
         env.set("SHELL", (tree.path() / "gone").string());
         return places.account_shell.emplace(program(tree, "account/fish").string());
       },
       "os"},
      {"/bin/sh last", std::nullopt,
       [](auto& tree, auto& env, auto& places) {
         // Both candidates have to fail here: $SHELL is a bare name, and the account's shell
         // points at a file that was never created.
         env.set("SHELL", "relative-shell");
         places.account_shell = (tree.path() / "gone").string();
         return std::string("/bin/sh");
       },
       "os"},
  };
  // Read before the loop because the case with relative PATH entries changes the folder of the
  // whole process.
  const fs::path start = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    LookupEnvironment env;
    ShellLookupPlaces places;
    const std::string expected = c.arrange(tree, env, places);
    const DefaultShell shell = find_default_shell(c.override_shell, places);
    EXPECT_EQ(shell.path, expected);
    EXPECT_EQ(shell.source, c.source);
    // Leaves the temporary tree before it is destroyed at the end of this pass; otherwise later
    // cases and the next test would run in a deleted folder. The EXPECT checks above do not return
    // on failure, so a mismatch still gets here.
    fs::current_path(start);
  }
}

TEST(DefaultShell, CurrentPlacesKnowTheProgramAndTheFolder) {
  ShellLookupPlaces places = ShellLookupPlaces::current();
  // An assertion that stops the test, because the next line dereferences the optional.
  ASSERT_TRUE(places.exe_dir);
  EXPECT_TRUE(fs::is_directory(*places.exe_dir));
  EXPECT_EQ(places.cwd, fs::current_path());
}

}  // namespace
}  // namespace qor::pty
