#include "vcs/vcs_workspace_hook.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/app_log.h"
#include "qor/vcs/repository.h"
#include "states/vcs_state.h"
#include "vcs/blame_runs.h"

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
    blame_runs().stop_all();
  };
  return hook;
}

void stop_blames_on_exit(App& app) {
  // A blame of a long history runs for minutes; its git is stopped so the process can end now.
  constexpr std::chrono::milliseconds kStopLimit{100};
  app.close.add_exit_step(
      [](std::function<void()> done) {
        blame_runs().stop_all();
        done();
      },
      kStopLimit);
}

}  // namespace qor::shell
