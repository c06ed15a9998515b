/*
 * Keeps one process-wide set of picked paths behind a mutex and puts together, on request, a
 * snapshot of it with the open folder and the capture folder.
 */
#include "copilot/attach_sources.h"

#include <mutex>
#include <set>

#include "context/artifacts_dir.h"
#include "states/workspace_state.h"

namespace qor::shell {
namespace {

struct UserPicks {
  std::mutex mutex;
  std::set<std::string> paths;
};

UserPicks& user_picks() {
  static UserPicks picks;
  return picks;
}

}  // namespace

void remember_user_pick(const std::string& path) {
  UserPicks& picks = user_picks();
  std::lock_guard lock(picks.mutex);
  picks.paths.insert(path);
}

copilot::AttachSources attach_sources(App& app) {
  copilot::AttachSources sources;
  if (WorkspaceState* workspace = app.states.find<WorkspaceState>()) {
    if (std::optional<std::string> root = workspace->root()) sources.workspace = *root;
  }
  std::string error;
  // Asking for the folder also creates it; the error text is dropped here.
  if (auto dir = copilot_artifacts_dir(&error)) sources.capture_dir = *dir;
  {
    UserPicks& picks = user_picks();
    std::lock_guard lock(picks.mutex);
    // Copied under the lock, so later picks do not alter a snapshot already handed out.
    sources.user_picked = picks.paths;
  }
  return sources;
}

}  // namespace qor::shell
