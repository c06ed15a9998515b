/*
 * Keeps the language-server slot in step with the open folder: opening exchanges in a new manager,
 * closing exchanges in null.
 */
#include "lsp/lsp_workspace_hook.h"

#include <memory>

#include "core/app.h"
#include "states/lsp_state.h"
#include "workspace/workspace_open.h"

namespace qor::shell {

WorkspaceHook lsp_workspace_hook() {
  WorkspaceHook hook;
  hook.opened = [](App& app, const OpeningFolder& folder) {
    LspState* lsp = app.states.find<LspState>();
    if (lsp == nullptr) return true;
    std::shared_ptr<LspManager> manager;
    const WorkspaceSeams& seams = app.workspace_seams();
    if (seams.make_lsp_manager) manager = seams.make_lsp_manager(app, folder.path());
    // Asked after the manager is made and before the exchange: on false the new manager is dropped
    // and the slot keeps what it held.
    if (!folder.current()) return false;
    lsp->exchange(std::move(manager));
    return true;
  };
  hook.closing = [](App& app) {
    if (LspState* lsp = app.states.find<LspState>()) lsp->exchange(nullptr);
  };
  return hook;
}

}  // namespace qor::shell
