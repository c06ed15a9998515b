#pragma once

#include "core/state_registry.h"

namespace qor::shell {

// Registers the thirteen managed states after BootTime, in their fixed order: WorkspaceState,
// LspState, PtyState, SearchState, SettingsState (the defaults), ProjectsState, DapState,
// VcsState, AgentState, AgentContextState, CompanionState, DeskState, HookState.
void manage_states(StateRegistry& registry);

}  // namespace qor::shell
