#include "vcs/vcs_workspace_hook.h"

#include <optional>
#include <string>

#include "core/app.h"
#include "qor/vcs/repository.h"
#include "states/vcs_state.h"

namespace qor::shell {

WorkspaceHook vcs_workspace_hook() {
  WorkspaceHook hook;
  hook.opened = [](App& app, const OpeningFolder& folder) {
    VcsState* vcs = app.states.find<VcsState>();
    if (vcs == nullptr) return true;
    bool is_repository = vcs::is_repository(folder.path());
    if (!folder.current()) return false;
    vcs->set_repo_path(is_repository ? std::optional<std::string>(folder.path()) : std::nullopt);
    return true;
  };
  hook.closing = [](App& app) {
    if (VcsState* vcs = app.states.find<VcsState>()) vcs->set_repo_path(std::nullopt);
  };
  return hook;
}

}  // namespace qor::shell
