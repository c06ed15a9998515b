#pragma once

#include "core/app.h"
#include "core/state_registry.h"

namespace qor::shell {

// Registers the thirteen managed states after BootTime, in their fixed order: WorkspaceState,
// LspState, PtyState, SearchState, SettingsState (the defaults), ProjectsState, DapState,
// VcsState, AgentState, AgentContextState, CompanionState, DeskState, HookState.
void manage_states(StateRegistry& registry);

// Adds each subsystem's workspace hooks in their fixed order: the workspace's own watching, the
// language-server slot, the version-control repository, the recent projects. Opening a folder
// runs the opened hooks in this order, closing it the closing hooks.
void register_workspace_hooks(App& app);

}  // namespace qor::shell
