#include "workspace/workspace_open.h"

#include <dirent.h>
#include <git2.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/app_log.h"
#include "core/events.h"
#include "qor/base/time.h"
#include "qor/base/utf8.h"
#include "qor/search/flush_loop.h"
#include "qor/search/walker.h"
#include "states/lsp_state.h"
#include "states/projects_state.h"
#include "states/search_state.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"
#include "stores/projects_store.h"

namespace qor::shell {
namespace {

bool is_current(WorkspaceState& state, std::uint64_t generation) {
  std::lock_guard guard(state.root_mutex);
  return state.generation == generation;
}

// Takes the watcher and flush loop out of their slots when they are still the given ones.
void remove_own(WorkspaceState& state, const std::shared_ptr<search::FileWatcher>& watcher,
                const std::shared_ptr<search::FlushLoop>& flush) {
  std::shared_ptr<search::FileWatcher> old_watcher;
  {
    std::lock_guard guard(state.watcher_mutex);
    if (state.watcher == watcher) old_watcher = std::move(state.watcher);
  }
  old_watcher.reset();  // outside the lock: it waits for its reader thread
  std::lock_guard guard(state.flag_mutex);
  if (state.flush == flush) state.flush.reset();
}

void stop_watching(WorkspaceState& state) {
  std::shared_ptr<search::FileWatcher> watcher;
  {
    std::lock_guard guard(state.watcher_mutex);
    watcher = std::move(state.watcher);
  }
  watcher.reset();
  std::shared_ptr<search::FlushLoop> flush;
  {
    std::lock_guard guard(state.flag_mutex);
    flush = std::move(state.flush);
  }
  if (flush) flush->stop();
}

// One watch per folder that the tree shows, depth first; gives the number set up.
std::size_t watch_folders(search::FileWatcher& watcher, const std::string& folder) {
  std::size_t watched = 0;
  std::vector<std::string> work{folder};
  while (!work.empty()) {
    std::string current = std::move(work.back());
    work.pop_back();
    if (watcher.watch(current)) ++watched;
    DIR* dir = ::opendir(current.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      bool is_folder = entry->d_type == DT_DIR;
      std::string child = current;
      if (child.empty() || child.back() != '/') child.push_back('/');
      child += entry->d_name;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info;
        is_folder = ::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      if (!is_folder || search::workspace_name_skipped(base::utf8_decode_lossy(entry->d_name))) {
        continue;
      }
      work.push_back(std::move(child));
    }
    ::closedir(dir);
  }
  return watched;
}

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

WorkspaceSeams& workspace_seams() {
  static WorkspaceSeams seams;
  return seams;
}

search::FileNameIndex search_index(SearchState& state) {
  std::lock_guard guard(state.mutex);
  if (!state.index) state.index = std::make_shared<search::FileNameIndex>();
  return *state.index;
}

std::optional<std::string> workspace_root(WorkspaceState& state) {
  std::lock_guard guard(state.root_mutex);
  return state.root;
}

std::uint64_t workspace_set_root(WorkspaceState& state, const std::string& path) {
  std::uint64_t generation;
  {
    // The generation moves first, so a watch task of the previous folder that installs its
    // watcher after this point sees that it is late and takes it down again.
    std::lock_guard guard(state.root_mutex);
    state.root = path;
    generation = ++state.generation;
  }
  stop_watching(state);
  return generation;
}

void workspace_close_all(App& app) {
  if (WorkspaceState* state = app.states.find<WorkspaceState>()) {
    {
      std::lock_guard guard(state->root_mutex);
      state->root.reset();
      ++state->generation;
    }
    stop_watching(*state);
  }
  if (LspState* lsp = app.states.find<LspState>()) {
    std::shared_ptr<LspManager> manager;
    {
      std::lock_guard guard(lsp->mutex);
      manager = std::move(lsp->manager);
    }
  }
  if (VcsState* vcs = app.states.find<VcsState>()) {
    std::lock_guard guard(vcs->mutex);
    vcs->repo_path.reset();
  }
}

void workspace_watch_start(App& app, const std::string& folder, std::uint64_t generation) {
  WorkspaceState* state = app.states.find<WorkspaceState>();
  SearchState* search = app.states.find<SearchState>();
  if (state == nullptr || search == nullptr || !is_current(*state, generation)) return;

  search::FileNameIndex index = search_index(*search);
  {
    // First of all, so the index stops answering with the previous folder's paths at once; a
    // build of an earlier folder is abandoned by this one.
    std::lock_guard guard(search->mutex);
    index.start_build(folder);
  }
  // The flush loop comes before the watcher: without it a watcher would only pile up changes
  // nobody takes.
  std::shared_ptr<search::FlushLoop> flush =
      search::FlushLoop::start(folder, index, [](std::vector<std::string> paths) {
        emit_or_log("fs:changed", nlohmann::json(std::move(paths)));
      });
  if (!flush) return;

  const WorkspaceSeams& seams = workspace_seams();
  search::WatcherFactory make_watcher =
      seams.make_watcher ? seams.make_watcher : search::make_inotify_watcher;
  std::string error;
  std::shared_ptr<search::FileWatcher> watcher =
      make_watcher([flush](const search::WatchResult& result) { flush->add(result); }, &error);
  if (!watcher) {
    app_log("workspace", LogLevel::error, "could not start the file watcher");
    flush->stop();
    return;
  }
  std::size_t watched = watch_folders(*watcher, folder);
  app_log("workspace", LogLevel::info, "Watching " + std::to_string(watched) + " directories");

  std::shared_ptr<search::FileWatcher> previous_watcher;
  {
    std::lock_guard guard(state->watcher_mutex);
    previous_watcher = std::exchange(state->watcher, watcher);
  }
  previous_watcher.reset();
  std::shared_ptr<search::FlushLoop> previous_flush;
  {
    std::lock_guard guard(state->flag_mutex);
    previous_flush = std::exchange(state->flush, flush);
  }
  if (previous_flush) previous_flush->stop();

  auto late = [&] {
    if (is_current(*state, generation)) return false;
    remove_own(*state, watcher, flush);
    flush->stop();
    return true;
  };
  if (late()) return;

  if (LspState* lsp = app.states.find<LspState>()) {
    std::shared_ptr<LspManager> manager;
    if (seams.make_lsp_manager) manager = seams.make_lsp_manager(app, folder);
    if (late()) return;
    std::lock_guard guard(lsp->mutex);
    std::swap(lsp->manager, manager);
  }

  bool is_repository = repository_at(folder);
  if (VcsState* vcs = app.states.find<VcsState>()) {
    if (late()) return;
    std::lock_guard guard(vcs->mutex);
    if (is_repository) {
      vcs->repo_path = folder;
    } else {
      vcs->repo_path.reset();
    }
  }

  // The log names the folder as the recent-projects list does.
  const std::string path = base::utf8_decode_lossy(folder);
  app_log("workspace", LogLevel::info, "Workspace opened: " + project_display_name(path));

  if (ProjectsState* projects = app.states.find<ProjectsState>()) {
    // A failed save is not this open's to report; the next change of the list writes it again.
    record_recent_project(*projects, projects_file_path(), path, base::unix_now_secs());
  }
  late();
}

}  // namespace qor::shell
