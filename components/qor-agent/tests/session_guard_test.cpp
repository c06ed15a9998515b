/*
 * Checks which paths an agent session may touch, against a real directory tree with symbolic links
 * that is built anew for each test. The fixture makes a PermissionState from two guardrail
 * switches, one for containment and one for secrets. The tests change that state through
 * unlock_path and allow_outside, then resolve path texts against the root. Refusals are compared
 * by kind, so a path turned down for the wrong reason fails too.
 */
#include "qor/agent/session_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using Kind = workspace::SandboxRefusalKind;

class SessionGuardTest : public ::testing::Test {
 protected:
  SessionGuardTest() : root_(tree_.mkdir("ws")) {
    tree_.write("ws/.env", "TOKEN=x");
    tree_.write("ws/src/a.txt", "a");
    tree_.mkdir("ws/.secrets");
    tree_.write("shared/lib/x.h", "x");
    tree_.mkdir("sharedlib");
    tree_.mkdir("Shared");
    tree_.write("private/key.txt", "k");
    // The link names give no hint of their targets: two lead to secrets inside the root, the third
    // leads from shared to its sibling private.
    fs::create_symlink(root_ / ".env", root_ / "notes.txt");
    fs::create_directory_symlink(root_ / ".secrets", root_ / "cfg");
    fs::create_directory_symlink(tree_.path() / "private", tree_.path() / "shared/escape");
  }

  std::shared_ptr<PermissionState> state(bool contain, bool refuse_secrets) {
    ApprovalPolicy policy;
    policy.guardrails.contain_workspace = contain;
    policy.guardrails.refuse_secrets = refuse_secrets;
    return permission_state_new("s", nullptr, policy);
  }

  // An empty result stands for "accepted", which lets a table hold either outcome in one field.
  std::optional<Kind> refusal_of(const workspace::SandboxResult& result) {
    if (result) return std::nullopt;
    return result.refusal().kind;
  }

  // Has to stay declared before root_: members are built in declaration order, and root_ is
  // initialised by a call on tree_.
  qor::testing::TempTree tree_;
  fs::path root_;
};

TEST_F(SessionGuardTest, LockedSecretsFollowTheTextTheUserUnlocked) {
  auto off = state(true, false);
  EXPECT_FALSE(is_locked_secret(*off, "cfg/.env"));

  auto on = state(true, true);
  EXPECT_TRUE(is_locked_secret(*on, "cfg/.env"));
  EXPECT_TRUE(is_locked_secret(*on, "cfg\\.env"));  // read with "/" for the test
  EXPECT_FALSE(is_locked_secret(*on, "src/a.txt"));
  // The unlock holds for this exact text. The "./" and backslash spellings stay locked, although
  // the backslash one was judged as the same path above.
  on->unlock_path("cfg/.env");
  EXPECT_FALSE(is_locked_secret(*on, "cfg/.env"));
  EXPECT_TRUE(is_locked_secret(*on, "./cfg/.env"));
  EXPECT_TRUE(is_locked_secret(*on, "cfg\\.env"));
}

TEST_F(SessionGuardTest, FileRuleRefusesSecretsByNameAndByWhereLinksLead) {
  auto guard = state(true, true);
  struct FileCase {
    const char* text;
    std::optional<Kind> refused;
  };
  const FileCase cases[] = {
      {"src/a.txt", std::nullopt},
      {"src/new.txt", std::nullopt},
      {".env", Kind::secret},
      {" ./.env", Kind::secret},
      {"notes.txt", Kind::secret},    // a harmless name linking to
                                      // .env
      {"cfg/new.txt", Kind::secret},  // a write would land in .secrets
      {"../x", Kind::escapes},
      {"nul", Kind::unusable},
  };
  for (const FileCase& c : cases) {
    workspace::SandboxResult result = resolve_agent_file_path(*guard, root_, c.text);
    EXPECT_EQ(refusal_of(result), c.refused) << c.text;
    // The refusal repeats the text as given, even the leading blank of " ./.env", so it can be
    // handed to unlock_path unchanged.
    if (!result) {
      EXPECT_EQ(result.refusal().path, c.text);
    }
  }

  guard->unlock_path("notes.txt");  // the text the refusal quoted
  EXPECT_TRUE(resolve_agent_file_path(*guard, root_, "notes.txt"));
  EXPECT_FALSE(resolve_agent_file_path(*guard, root_, "./notes.txt"));

  auto open = state(true, false);
  EXPECT_TRUE(resolve_agent_file_path(*open, root_, "notes.txt"));
  EXPECT_TRUE(resolve_agent_file_path(*open, root_, ".env"));
}

TEST_F(SessionGuardTest, PlacesAllowedOutsideTheRoot) {
  auto guard = state(true, true);
  fs::path shared = tree_.path() / "shared";
  EXPECT_EQ(refusal_of(resolve_agent_path(*guard, root_, (shared / "lib/x.h").string())),
            Kind::escapes);

  // Four calls leave one entry: the relative text and both absolute spellings come down to the
  // same path, with no trailing slash.
  allow_outside(*guard, root_, "../shared");
  allow_outside(*guard, root_, shared.string() + "/");
  allow_outside(*guard, root_, shared.string());
  allow_outside(*guard, root_, "nul");  // refused by the loose resolver: dropped
  EXPECT_EQ(guard->allowed_outside(), std::vector<fs::path>{shared});

  workspace::SandboxResult inside =
      resolve_agent_path(*guard, root_, (shared / "lib/x.h").string());
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside.path(), shared / "lib/x.h");
  // new.h does not exist, so an allowed place also covers files still to be created.
  EXPECT_TRUE(resolve_agent_path(*guard, root_, "../shared/lib/new.h"));
  EXPECT_TRUE(resolve_agent_path(*guard, root_, "src/a.txt"));
  // The last text begins inside shared, but lib/../.. climbs to the top of the tree and ends at
  // private/key.txt.
  const std::string still_outside[] = {
      (tree_.path() / "sharedlib/x").string(),     // a sibling whose name only begins the same
      (tree_.path() / "Shared/lib/x.h").string(),  // a sibling differing only in case
      (shared / "escape/key.txt").string(),        // a link inside the allowed place leading out
      (shared / "lib/../../private/key.txt").string(),
  };
  for (const std::string& text : still_outside) {
    EXPECT_EQ(refusal_of(resolve_agent_path(*guard, root_, text)), Kind::escapes) << text;
  }
  EXPECT_EQ(refusal_of(resolve_agent_path(*guard, root_, "../shared/aux")), Kind::unusable);
}

TEST_F(SessionGuardTest, WithoutContainmentEveryLooseResolutionIsAccepted) {
  auto loose = state(false, true);
  workspace::SandboxResult result = resolve_agent_path(*loose, root_, "/etc/hosts");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.path(), fs::path("/etc/hosts"));
  EXPECT_TRUE(resolve_agent_path(*loose, root_, "../private/key.txt"));
  EXPECT_EQ(refusal_of(resolve_agent_path(*loose, root_, "x/con")), Kind::unusable);
  // The secret rule does not depend on containment: the file resolver refuses here although the
  // path resolver accepts places outside the root.
  EXPECT_EQ(refusal_of(resolve_agent_file_path(*loose, root_, "/home/u/.ssh/id_rsa")),
            Kind::secret);
}

}  // namespace
}  // namespace qor::agent
