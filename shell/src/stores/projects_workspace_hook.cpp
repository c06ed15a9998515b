#include "stores/projects_workspace_hook.h"

#include "core/app.h"
#include "qor/base/time.h"
#include "qor/base/utf8.h"
#include "states/projects_state.h"
#include "stores/projects_store.h"

namespace qor::shell {

WorkspaceHook projects_workspace_hook() {
  WorkspaceHook hook;
  hook.opened = [](App& app, const OpeningFolder& folder) {
    if (ProjectsState* projects = app.states.find<ProjectsState>()) {
      // A failed save is not this open's to report; the next change of the list writes it again.
      record_recent_project(*projects, projects_file_path(), base::utf8_decode_lossy(folder.path()),
                            base::unix_now_secs());
    }
    return true;
  };
  return hook;
}

}  // namespace qor::shell
