#pragma once

// What an agent session needs of the host tools: one object per session that carries out a
// named tool within the session's sandbox and guardrails. The session's tasks call it for the
// agent's own requests and for the page's tool calls alike.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "qor/agent/permission.h"
#include "qor/agent/rpc_error.h"
#include "qor/base/outcome.h"

namespace qor::agent {

using HostToolOutcome = base::Outcome<nlohmann::json, RpcError>;

class HostToolContext {
 public:
  virtual ~HostToolContext() = default;
  // Carries out `method` with `params` and calls `done` exactly once with the tool's value or its
  // error, from any thread, possibly before returning. Safe to call from several threads at once.
  virtual void dispatch(std::string method, nlohmann::json params,
                        std::function<void(HostToolOutcome)> done) = 0;
};

// Makes the host-tool context of a new session from its canonical workspace root, its permission
// state and its id. Called on the supervisor's task.
using HostToolsFactory = std::function<std::shared_ptr<HostToolContext>(
    const std::filesystem::path& root, std::shared_ptr<PermissionState> permissions,
    const std::string& session_id)>;

}  // namespace qor::agent
