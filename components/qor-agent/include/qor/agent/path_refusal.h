#pragma once

// How a path the workspace sandbox refused is told to an agent.

#include "qor/agent/rpc_error.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {

// The error an agent gets for the refusal: kErrorOutsideWorkspace (escapes, unusable) or
// kErrorRefused (secret), the refusal's text as message, and {"hint": ...} as data for escapes and
// secret.
RpcError refusal_to_rpc_error(const workspace::SandboxRefusal& refusal);

}  // namespace qor::agent
