/*
 * Constructs and destroys App where both seam types are complete, as their unique_ptrs require.
 */
#include "core/app.h"

#include "agent/agent_launch.h"
#include "workspace/workspace_open.h"

namespace qor::shell {

App::App()
    : agent_seams_(std::make_unique<AgentSeams>()),
      workspace_seams_(std::make_unique<WorkspaceSeams>()) {}

App::~App() = default;

}  // namespace qor::shell
