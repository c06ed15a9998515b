/*
 * Fills the registry with one default-constructed instance of each shared state and lists the
 * workspace hooks that fill and empty some of them as folders open and close. The two functions
 * share no data of their own; what they fix is order, since registrations and hooks take effect in
 * the sequence of the calls.
 */
#include "states/managed_states.h"

#include "lsp/lsp_workspace_hook.h"
#include "settings/settings_state.h"
#include "states/agent_context_state.h"
#include "states/agent_state.h"
#include "states/companion_state.h"
#include "states/dap_state.h"
#include "states/desk_state.h"
#include "states/hook_state.h"
#include "states/lsp_state.h"
#include "states/projects_state.h"
#include "states/pty_state.h"
#include "states/search_state.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"
#include "stores/projects_workspace_hook.h"
#include "vcs/vcs_workspace_hook.h"
#include "workspace/workspace_open.h"

namespace qor::shell {

void manage_states(StateRegistry& registry) {
  // No state gets an argument, so each begins at its own default: here no root and generation 0.
  registry.emplace<WorkspaceState>();
  registry.emplace<LspState>();
  registry.emplace<PtyState>();
  registry.emplace<SearchState>();
  registry.emplace<SettingsState>();
  registry.emplace<ProjectsState>();
  registry.emplace<DapState>();
  registry.emplace<VcsState>();
  registry.emplace<AgentState>();
  registry.emplace<AgentContextState>();
  registry.emplace<CompanionState>();
  registry.emplace<DeskState>();
  registry.emplace<HookState>();
}

void register_workspace_hooks(App& app) {
  app.workspace_hooks.add(workspace_watch_hook());
  app.workspace_hooks.add(lsp_workspace_hook());
  app.workspace_hooks.add(vcs_workspace_hook());
  stop_blames_on_exit(app);
  app.workspace_hooks.add(projects_workspace_hook());
}

}  // namespace qor::shell
