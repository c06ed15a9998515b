// Finding a server's program: PATH first, then the absolute servers folder, never the current
// folder.

#include "qor/lsp/server_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "lsp_harness.h"

namespace qor::lsp {
namespace {

using testing::ManagerHarness;
using Strings = std::vector<std::string>;

// Writes a small script and sets exactly the given permissions, so a case can leave out the
// execute bit.
std::filesystem::path program(const qor::testing::TempTree& tree, const std::string& relative,
                              std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  std::filesystem::path file = tree.write(relative, "#!/bin/sh\n");
  std::filesystem::permissions(file, perms);
  return file;
}

TEST(LspFindServer, LooksOnPathThenInTheAbsoluteServersFolderOnly) {
  qor::testing::TempTree tree;
  // The same name also exists in the servers folder, so the path that is returned shows which
  // place was searched first.
  auto on_path = program(tree, "bin/both");
  auto in_servers = program(tree, "servers/only-here");
  program(tree, "servers/both");
  program(tree, "servers/not-runnable", std::filesystem::perms::owner_read);
  program(tree, "servers/cwd-only");
  const char* old_path = std::getenv("PATH");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old_path ? old_path : "";
  setenv("PATH", (tree.path() / "bin").c_str(), 1);
  std::filesystem::path old_cwd = std::filesystem::current_path();
  // From here the relative folder "servers" would lead to a real program, so finding nothing
  // proves that relative folders are refused.
  std::filesystem::current_path(tree.path());

  struct Case {
    const char* binary;
    std::filesystem::path servers_dir;
    std::optional<std::filesystem::path> found;
  };
  const Case cases[] = {
      {"both", tree.path() / "servers", on_path},               // PATH wins
      {"only-here", tree.path() / "servers", in_servers},       // then the servers folder
      {"only-here", {}, std::nullopt},                          // no servers folder
      {"not-runnable", tree.path() / "servers", std::nullopt},  // not a program
      {"cwd-only", "servers", std::nullopt},                    // relative: never the cwd
      {"absent", tree.path() / "servers", std::nullopt},
  };
  for (const Case& c : cases) {
    // A failed EXPECT does not leave the test, so the working folder and PATH, which belong to the
    // whole process, are still restored below.
    EXPECT_EQ(lsp_find_server(c.binary, c.servers_dir), c.found)
        << c.binary << " with " << c.servers_dir;
  }
  std::filesystem::current_path(old_cwd);
  setenv("PATH", saved.c_str(), 1);
}

TEST(LspManager, StartsAServerFromTheServersFolderWhenPathHasNone) {
  ManagerHarness h;
  std::filesystem::path servers = h.tree() / "servers";
  std::filesystem::create_directory(servers);
  h.fake("rust-analyzer", "", servers);
  // Has to come before the first request, because the harness passes the folder on when it creates
  // the manager. The fake is not in bin, so PATH cannot supply it.
  h.use_servers_dir(servers);
  ASSERT_TRUE(h.hover("a.rs").has_value());
  EXPECT_EQ(h.events().states(), (Strings{testing::starting("rust-analyzer"), "ready"}));
  EXPECT_EQ(h.spawns("rust-analyzer").size(), 1u);
}

}  // namespace
}  // namespace qor::lsp
