/*
 * Turns a sandbox refusal into an RPC error whose message is the refusal's own text, whose code
 * follows from its kind, and whose data may carry a hint on what to do next.
 */
#include "qor/agent/path_refusal.h"

#include <string_view>

#include "qor/agent/protocol.h"

namespace qor::agent {
namespace {

constexpr std::string_view kEscapesHint =
    "paths must be workspace-relative and stay inside the workspace root";
constexpr std::string_view kSecretHint =
    "ask the user to unlock this file in the Agent panel if it is really needed";

}  // namespace

RpcError refusal_to_rpc_error(const workspace::SandboxRefusal& refusal) {
  using Kind = workspace::SandboxRefusalKind;
  // Only a secret gets kErrorRefused; other kinds, also those without a hint, count as outside the
  // workspace.
  RpcError error =
      rpc_error_new(refusal.kind == Kind::secret ? kErrorRefused : kErrorOutsideWorkspace,
                    workspace::sandbox_refusal_text(refusal));
  if (refusal.kind == Kind::escapes) {
    error.data = nlohmann::json{{"hint", kEscapesHint}};
  } else if (refusal.kind == Kind::secret) {
    error.data = nlohmann::json{{"hint", kSecretHint}};
  }
  return error;
}

}  // namespace qor::agent
