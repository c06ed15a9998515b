/*
 * Checks how a sandbox refusal becomes the error sent to the agent: the kind selects the code, the
 * message prefix and the optional hint, and the path follows the prefix unchanged.
 */
#include "qor/agent/path_refusal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qor/agent/protocol.h"

namespace qor::agent {
namespace {

using Kind = workspace::SandboxRefusalKind;

TEST(PathRefusalTest, RefusalsBecomeAgentErrors) {
  // The path is not trimmed, so its leading space follows the one after the colon.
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
  // Shares its code with the escapes kind, so only the message and the absent hint tell them
  // apart.
  RpcError unusable = refusal_to_rpc_error({Kind::unusable, "nul"});
  EXPECT_EQ(unusable.code, kErrorOutsideWorkspace);
  EXPECT_EQ(unusable.message, "not a usable workspace path: nul");
  EXPECT_FALSE(unusable.data);
}

}  // namespace
}  // namespace qor::agent
