#include "vcs/vcs_workspace_hook.h"

#include <optional>
#include <string>

#include "core/app.h"
#include "core/app_log.h"
#include "qor/vcs/repository.h"
#include "states/vcs_state.h"

namespace qor::shell {

WorkspaceHook vcs_workspace_hook() {
  WorkspaceHook hook;
  hook.opened = [](App& app, const OpeningFolder& folder) {
    VcsState* vcs = app.states.find<VcsState>();
    if (vcs == nullptr) return true;
    vcs::RepositoryProbe probe = vcs::probe_repository(folder.path());
    if (!folder.current()) return false;
    bool usable = probe.repository && !probe.refused;
    vcs->set_repo_path(usable ? std::optional<std::string>(folder.path()) : std::nullopt);
    // The page's status bar shows this record's sentence in place of the branch.
    if (probe.refused) app_log("workspace", LogLevel::warn, *probe.refused);
    return true;
  };
  hook.closing = [](App& app) {
    if (VcsState* vcs = app.states.find<VcsState>()) vcs->set_repo_path(std::nullopt);
  };
  return hook;
}

}  // namespace qor::shell
