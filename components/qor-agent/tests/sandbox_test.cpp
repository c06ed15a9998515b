/*
 * Checks how a path text is turned into a path for a workspace root, or into a refusal that says
 * why not. The fixture builds a real folder tree for each test, since links can only be tested on
 * disk. Table rows go through expect_strict to the strict resolver, which must keep the result
 * inside the root; the loose resolver has its own table and may leave it. The remaining tests turn
 * refusals into RPC errors and exercise the path helpers on plain texts.
 */
#include "qor/agent/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qor/agent/protocol.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using Kind = SandboxRefusalKind;

// nullopt: accepted, with `relative` as the path below the root.
struct ResolveCase {
  std::string text;
  std::optional<Kind> refused;
  // Left empty for the root itself, and not looked at in rows that expect a refusal.
  std::string relative = "";
};

// GoogleTest constructs a new fixture for each test, so links made in one test are not there in
// the next.
class SandboxTest : public ::testing::Test {
 protected:
  SandboxTest() : root_(tree_.mkdir("ws")) {
    tree_.write("ws/src/a.txt", "a");
    tree_.write("ws/.env", "TOKEN=x");
    tree_.write("outside/secret.txt", "s");
    tree_.mkdir("ws-other");
    // Differs from the root only in case. The case-sibling row needs a file system that tells the
    // two apart; on one that ignores case this would be the root itself.
    tree_.mkdir("WS");
  }

  // A relative target is stored as given and read from the folder that holds the link, so "src"
  // means ws/src. The target need not exist, which is what makes dangling and circular links
  // possible.
  void link(const fs::path& target, std::string_view name) {
    fs::create_symlink(target, root_ / name);
  }

  // A failed ASSERT returns from this helper only, so the calling loop still goes on to the
  // remaining rows.
  void expect_strict(const ResolveCase& c) {
    SandboxResult result = resolve_in_workspace(root_, c.text);
    if (c.refused) {
      ASSERT_FALSE(result) << c.text << " gave " << (result ? result.path().string() : "");
      EXPECT_EQ(result.refusal().kind, *c.refused) << c.text;
      // The refusal carries the text exactly as it came in: " ../x " keeps its spaces although the
      // resolver trims them before judging.
      EXPECT_EQ(result.refusal().path, c.text);
    } else {
      ASSERT_TRUE(result) << c.text << ": " << sandbox_refusal_text(result.refusal());
      // The root is compared on its own because root_ / "" would append a separator, and a path
      // ending in one is not equal to the same path without it.
      EXPECT_EQ(result.path(), c.relative.empty() ? root_ : root_ / c.relative) << c.text;
    }
  }

  // Must stay declared before root_: members are initialized in this order, and root_ gets its
  // value from tree_.mkdir.
  qor::testing::TempTree tree_;
  fs::path root_;
};

TEST_F(SandboxTest, StrictResolverIsLexicalAndPortable) {
  // Accepted paths need not exist. With a colon, the length of what precedes it decides: one
  // letter reads as a drive, so a:b escapes, while ab:c is merely unusable. Device names are
  // compared without regard to case and up to the first dot, so LPT3.tar.gz is refused, but
  // console.ts, com10 and .con are different names and pass.
  const ResolveCase cases[] = {
      {"", Kind::unusable},
      {" \t\u00a0 ", Kind::unusable},
      {"  src/a.txt  ", std::nullopt, "src/a.txt"},
      {"./src//a.txt", std::nullopt, "src/a.txt"},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"src/new/deeper/file.txt", std::nullopt, "src/new/deeper/file.txt"},
      // climbing out, even where it would come back
      {"..", Kind::escapes},
      {" ../x ", Kind::escapes},
      {"src/../lib/x", Kind::escapes},
      {"../ws/src/a.txt", Kind::escapes},
      // absolute in any form
      {"/etc/hosts", Kind::escapes},
      {"//server/share/x", Kind::escapes},
      {"//?/C:/x", Kind::escapes},
      {"C:/x", Kind::escapes},
      {"c:x", Kind::escapes},
      {"a:b", Kind::escapes},
      // names other systems cannot hold
      {"dir/file.txt:stream", Kind::unusable},
      {"ab:c", Kind::unusable},
      {"src/nul", Kind::unusable},
      {"CON", Kind::unusable},
      {"logs/com1.txt", Kind::unusable},
      {"out/LPT3.tar.gz", Kind::unusable},
      {"src/console.ts", std::nullopt, "src/console.ts"},
      {"com10", std::nullopt, "com10"},
      {".con", std::nullopt, ".con"},
      // a backslash is part of a name, so nothing climbs through it
      {"..\\..\\etc\\passwd", std::nullopt, "..\\..\\etc\\passwd"},
      {"src\\a.txt", std::nullopt, "src\\a.txt"},
      {"données/ファイル.txt", std::nullopt, "données/ファイル.txt"},
  };
  for (const ResolveCase& c : cases) expect_strict(c);
}

TEST_F(SandboxTest, StrictResolverHoldsAgainstLinks) {
  link(tree_.path() / "outside", "out");                   // a folder link leaving the root
  link(tree_.path() / "outside/secret.txt", "file-link");  // a file link leaving the root
  link(tree_.path() / "outside/missing", "dangling-out");  // dangling, pointing outside
  link("src/missing", "dangling-in");                      // dangling, pointing inside
  link("out", "chain");                                    // a link to a link to outside
  link("src", "src-link");                                 // a link that stays inside
  link(root_ / ".env", "notes.txt");                       // inside, to a secret
  // The two links name each other, so following them never reaches a file; the resolver has to
  // give up with a refusal.
  link("loop-b", "loop-a");
  link("loop-a", "loop-b");
  fs::create_symlink(tree_.path() / "WS", root_ / "case-sibling");

  // An accepted path keeps the link in its text: src-link/a.txt is not rewritten to src/a.txt. A
  // dangling link is refused even if its target would lie inside the root, as dangling-in shows.
  const ResolveCase cases[] = {
      {"out", Kind::escapes},
      {"out/secret.txt", Kind::escapes},
      {"out/new.txt", Kind::escapes},
      {"out/new/deeper/x", Kind::escapes},  // a link plus folders that do not exist yet
      {"file-link", Kind::escapes},
      {"dangling-out", Kind::escapes},
      {"dangling-out/x", Kind::escapes},
      {"dangling-in", Kind::escapes},
      {"chain/secret.txt", Kind::escapes},
      {"loop-a", Kind::escapes},
      {"loop-a/x", Kind::escapes},
      {"case-sibling/x", Kind::escapes},
      {"src-link/a.txt", std::nullopt, "src-link/a.txt"},
      {"src-link/new.txt", std::nullopt, "src-link/new.txt"},
      {"notes.txt", std::nullopt, "notes.txt"},  // the secret test of the target is the session's
  };
  for (const ResolveCase& c : cases) expect_strict(c);
}

TEST_F(SandboxTest, AWorkspaceReachedThroughALinkStillWorks) {
  fs::path linked_root = tree_.path() / "linked-ws";
  fs::create_directory_symlink(root_, linked_root);
  // Both sides have to be resolved before they are compared: the file really lies under ws, which
  // does not start with linked-ws. The answer still uses the root as the caller spelled it.
  SandboxResult result = resolve_in_workspace(linked_root, "src/a.txt");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.path(), linked_root / "src/a.txt");
}

TEST_F(SandboxTest, LooseResolverIsLexical) {
  struct LooseCase {
    std::string text;
    std::optional<fs::path> path;  // nullopt: refused as unusable
  };
  // Climbing and absolute paths are allowed here, and the parts are folded by text alone: from ws,
  // ../sibling/x gives sibling/x beside it, although no such folder exists. Steps above / stay at
  // /, so /../../etc becomes /etc. Drive and device forms that the strict resolver calls an escape
  // are unusable here.
  const LooseCase cases[] = {
      {"../sibling/x", tree_.path() / "sibling/x"},
      {"/tmp/x", fs::path("/tmp/x")},
      {"/../../etc", fs::path("/etc")},
      {"//srv/share/a/../b", fs::path("/srv/share/b")},
      {"  src/./a.txt ", root_ / "src/a.txt"},
      {"//./pipe/x", std::nullopt},
      {"//?/C:/x", std::nullopt},
      {"C:foo", std::nullopt},
      {"x/aux.log", std::nullopt},
      {"", std::nullopt},
  };
  for (const LooseCase& c : cases) {
    SandboxResult result = resolve_loose(root_, c.text);
    if (c.path) {
      // This ASSERT stands in the test body, so the first bad row ends the whole test.
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(result.path(), *c.path) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.refusal().kind, Kind::unusable) << c.text;
    }
  }
  // A root ending in a slash has an empty last part; a climb that removed only that part would end
  // up at ws/sibling.
  SandboxResult from_slashed_root = resolve_loose(root_.string() + "/", "../sibling");
  ASSERT_TRUE(from_slashed_root);
  EXPECT_EQ(from_slashed_root.path(), tree_.path() / "sibling");
  // The last argument sets the strictness: the same absolute path passes with false and is refused
  // with true.
  EXPECT_TRUE(sandbox_resolve_path(root_, "/tmp/x", false));
  EXPECT_FALSE(sandbox_resolve_path(root_, "/tmp/x", true));
}

TEST_F(SandboxTest, RefusalsBecomeAgentErrors) {
  RpcError escapes = refusal_to_rpc_error({Kind::escapes, " ../x "});
  EXPECT_EQ(escapes.code, kErrorOutsideWorkspace);
  EXPECT_EQ(escapes.message, "path escapes the workspace root:  ../x ");
  EXPECT_EQ(escapes.data,
            nlohmann::json(
                {{"hint", "paths must be workspace-relative and stay inside the workspace root"}}));
  RpcError secret = refusal_to_rpc_error({Kind::secret, "cfg\\.env"});
  EXPECT_EQ(secret.code, kErrorRefused);
  EXPECT_EQ(secret.message, "refusing to read a secret-bearing file: cfg\\.env");
  EXPECT_EQ(secret.data,
            nlohmann::json(
                {{"hint",
                  "ask the user to unlock this file in the Agent panel if it is really needed"}}));
  // Shares its code with an escape, so only the message and the lack of a hint tell the two apart.
  RpcError unusable = refusal_to_rpc_error({Kind::unusable, "nul"});
  EXPECT_EQ(unusable.code, kErrorOutsideWorkspace);
  EXPECT_EQ(unusable.message, "not a usable workspace path: nul");
  EXPECT_FALSE(unusable.data);
}

TEST(SandboxPathsTest, PrefixesRelativeTextsAndDisplay) {
  // Whole path parts are compared, not characters, so /a/bc is not below /a/b, and a trailing
  // slash makes no difference.
  EXPECT_TRUE(path_starts_with("/a/b", "/a/b/c"));
  EXPECT_TRUE(path_starts_with("/a/b/", "/a/b"));
  EXPECT_TRUE(path_starts_with("/", "/x"));
  EXPECT_FALSE(path_starts_with("/a/b", "/a/bc"));
  EXPECT_FALSE(path_starts_with("/a/b", "/a/B/c"));  // case is kept
  EXPECT_FALSE(path_starts_with("/a/b/c", "/a/b"));

  EXPECT_EQ(workspace_relative_slash_path("/w", "/w/src/a.rs"), "src/a.rs");
  // The root itself gives an empty text, which is not the same as the nullopt for a path outside
  // it.
  EXPECT_EQ(workspace_relative_slash_path("/w", "/w"), "");
  EXPECT_EQ(workspace_relative_slash_path("/w", "/w/a\\b"), "a\\b");
  EXPECT_FALSE(workspace_relative_slash_path("/w", "/wx/a"));
  // The invalid byte is replaced by U+FFFD, whose UTF-8 form is the three bytes expected here.
  EXPECT_EQ(workspace_relative_slash_path("/w", "/w/bad\xff"), "bad\xef\xbf\xbd");

  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\srv\share\f)"), fs::path(R"(\\srv\share\f)"));
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\x)"), fs::path(R"(C:\x)"));
  EXPECT_EQ(strip_verbatim_prefix("/usr/lib"), fs::path("/usr/lib"));

  EXPECT_EQ(display_path("/w", "/w/src/a.rs"), "src/a.rs");
  EXPECT_EQ(display_path("/w", "/other/x"), "/other/x");
  EXPECT_EQ(display_path("/w", "/W/x"), "/W/x");

  // A path that does not exist cannot be made canonical, so it comes back unchanged.
  EXPECT_EQ(canonicalize_or_keep("/no/such/place/x"), fs::path("/no/such/place/x"));
}

}  // namespace
}  // namespace qor::agent
