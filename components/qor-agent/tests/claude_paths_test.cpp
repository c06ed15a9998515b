/*
 * Checks how a home folder and a project root become the folders kept for that project, and how
 * text found there is listed and shortened. The path cases compare plain text and need no real
 * files; the listing cases build a temporary tree and scan it. The key made from a root names the
 * project's folder, with the memory folder below it, so a change to the key rule moves both.
 */
#include "qor/agent/claude_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "qor/testing/scoped_env.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;

using qor::testing::ScopedEnv;

// HOME alone decides the result: USERPROFILE stays set throughout and must not be picked up. An
// empty HOME counts as set and gives an empty path, while a missing one gives no value at all.
TEST(ClaudePaths, HomeFolderIsHome) {
  ScopedEnv profile("USERPROFILE", "/elsewhere");
  {
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(user_home_dir(), fs::path("/home/ann"));
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(user_home_dir(), fs::path(""));
  }
  ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(user_home_dir(), std::nullopt);
}

TEST(ClaudePaths, ProjectKeys) {
  struct Case {
    std::string root;
    std::string key;
  };
  // One dash replaces each character, and neighbouring dashes are not merged. In the last case the
  // slash after srv, two backslashes, the question mark and one more backslash make the five
  // dashes before x.
  const Case cases[] = {
      {"/home/ann/my app", "-home-ann-my-app"},
      {"/Home/Repo_2", "-Home-Repo-2"},                   // case kept, "_" replaced
      {"/tmp/caf\u00e9/\U0001F600", "-tmp-caf---"},       // one "-" per character, not per byte
      {"/tmp/bad\xFFname", "-tmp-bad-name"},              // unrepresentable byte: one "-"
      {R"(C:\Users\ann\my app)", "C--Users-ann-my-app"},  // a Windows root, as text
      {R"(\\?\D:\work)", "D--work"},                      // verbatim prefix dropped
      {R"(\\?\UNC\srv\share)", "UNC-srv-share"},          // only the prefix, also before UNC
      {R"(/srv/\\?\x)", "-srv-----x"},                    // not a prefix further in
  };
  for (const Case& c : cases) EXPECT_EQ(claude_project_key(c.root), c.key) << c.root;
}

TEST(ClaudePaths, FoldersAreBuiltWithoutTouchingTheDisk) {
  fs::path home = "/home/ann", root = "/home/ann/my-app";
  EXPECT_EQ(claude_project_dir(home, root), "/home/ann/.claude/projects/-home-ann-my-app");
  EXPECT_EQ(claude_memory_dir(home, root), "/home/ann/.claude/projects/-home-ann-my-app/memory");
  EXPECT_EQ(project_memory_dir("/w"), "/w/.qzv/memory");
  EXPECT_EQ(claude_settings_local_path("/w"), "/w/.claude/settings.local.json");
}

TEST(ClaudePaths, MemoryListingPicksSortsAndLimits) {
  testing::TempTree tree;
  tree.write("b.md", "bee");
  tree.write("A.md", "ay");
  tree.write("notes.txt", "not markdown");
  tree.write("MEMORY.md", "the index");
  tree.write("Memory.md", "ordinary");
  tree.write("x.md/inner.md", "below the folder");
  tree.write("big.md", std::string(70000, 'x'));
  // The size limit includes its own value: 65,536 bytes is still listed, while the 70,000 bytes
  // above land in the skipped list.
  tree.write("edge.md", std::string(65536, 'e'));
  tree.write("latin1.md", "caf\xE9");
  fs::create_symlink(tree.path() / "b.md", tree.path() / "link.md");
  fs::path unreadable = tree.write("locked.md", "secret");
  ::chmod(unreadable.c_str(), 0);
  bool can_read_locked = ::access(unreadable.c_str(), R_OK) == 0;  // true when run as root

  MemoryListing listing = list_memory_files(tree.path());
  EXPECT_EQ(listing.dir, tree.path().string());
  EXPECT_EQ(listing.index, "the index");
  std::vector<std::string> names;
  for (const MemoryFile& file : listing.files) names.push_back(file.file);
  std::vector<std::string> expected = {"A.md", "Memory.md", "b.md", "edge.md"};
  // Capitals sort before small letters, and locked.md sorts after edge.md, so appending it keeps
  // the expected list in order.
  if (can_read_locked) expected.push_back("locked.md");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(listing.files[0], (MemoryFile{"A.md", "ay"}));
  EXPECT_EQ(listing.skipped, std::vector<std::string>{"big.md"});
}

TEST(ClaudePaths, MemoryListingKeepsTheFirstFourHundred) {
  testing::TempTree tree;
  for (int i = 0; i < 405; ++i) {
    char name[16];
    // Padding to three digits makes name order equal number order, so the first four hundred are
    // m000 to m399 and the other five are reported as skipped.
    std::snprintf(name, sizeof name, "m%03d.md", i);
    tree.write(name, "x");
  }
  tree.write("MEMORY.md", "index");  // the index is not one of the four hundred
  MemoryListing listing = list_memory_files(tree.path());
  ASSERT_EQ(listing.files.size(), 400u);
  EXPECT_EQ(listing.files.back().file, "m399.md");
  EXPECT_EQ(listing.skipped,
            (std::vector<std::string>{"m400.md", "m401.md", "m402.md", "m403.md", "m404.md"}));
  EXPECT_EQ(listing.index, "index");
}

TEST(ClaudePaths, UnlistableMemoryFolders) {
  testing::TempTree tree;
  for (fs::path folder : {tree.path() / "missing", tree.write("file.md", "x")}) {
    MemoryListing listing = list_memory_files(folder);
    // A blank dir tells a folder that could not be listed from one that was, which reports its own
    // path.
    EXPECT_EQ(listing.dir, "") << folder;
    EXPECT_TRUE(listing.index.empty() && listing.files.empty() && listing.skipped.empty());
  }
}

TEST(ClaudePaths, CutSessionText) {
  const std::string note = "\n\n[\u2026cut here; the rest is in the session]";
  std::string three_byte;
  // This is 10,000 characters but 30,000 bytes and must come back whole, which shows that the
  // limit of 20,000 counts characters. Two copies and one more sign make 20,001 and are cut.
  for (int i = 0; i < 10000; ++i) three_byte += "\u20ac";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(20000, 'a'), std::string(20000, 'a')},
      {std::string(20001, 'a'), std::string(20000, 'a') + note},
      {three_byte, three_byte},
      {three_byte + three_byte + "\u20ac", three_byte + three_byte + note},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_session_text(c.text), c.expected) << c.text.size();
}

}  // namespace
}  // namespace qor::agent
