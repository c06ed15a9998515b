#include "vcs/vcs_workspace_hook.h"

#include <git2.h>

#include <optional>
#include <string>

#include "core/app.h"
#include "states/vcs_state.h"

namespace qor::shell {
namespace {

// True when a repository's top folder (or a bare repository) is exactly `folder`.
bool repository_at(const std::string& folder) {
  static const int initialised = git_libgit2_init();
  (void)initialised;
  git_repository* repository = nullptr;
  int result =
      git_repository_open_ext(&repository, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (repository != nullptr) git_repository_free(repository);
  return result == 0;
}

}  // namespace

WorkspaceHook vcs_workspace_hook() {
  WorkspaceHook hook;
  hook.opened = [](App& app, const OpeningFolder& folder) {
    VcsState* vcs = app.states.find<VcsState>();
    if (vcs == nullptr) return true;
    bool is_repository = repository_at(folder.path());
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
