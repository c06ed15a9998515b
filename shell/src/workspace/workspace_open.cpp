#include "workspace/workspace_open.h"

#include <dirent.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/app_log.h"
#include "core/events.h"
#include "qor/base/utf8.h"
#include "qor/search/flush_loop.h"
#include "qor/search/walker.h"
#include "states/search_state.h"
#include "states/workspace_state.h"
#include "stores/projects_store.h"

namespace qor::shell {
namespace {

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

}  // namespace

WorkspaceHook workspace_watch_hook() {
  WorkspaceHook hook;
  hook.closing = [](App& app) {
    if (WorkspaceState* state = app.states.find<WorkspaceState>()) state->close();
  };
  return hook;
}

void workspace_close_all(App& app) { app.workspace_hooks.run_closing(app); }

void workspace_watch_start(App& app, const std::string& folder, std::uint64_t generation) {
  WorkspaceState* state = app.states.find<WorkspaceState>();
  SearchState* search = app.states.find<SearchState>();
  if (state == nullptr || search == nullptr || !state->is_current(generation)) return;

  search::FileNameIndex index = search->index();
  // First of all, so the index stops answering with the previous folder's paths at once; a build
  // of an earlier folder is abandoned by this one.
  search->start_build(folder);
  // The flush loop comes before the watcher: without it a watcher would only pile up changes
  // nobody takes.
  std::shared_ptr<search::FlushLoop> flush =
      search::FlushLoop::start(folder, index, [](std::vector<std::string> paths) {
        emit_or_log("fs:changed", nlohmann::json(std::move(paths)));
      });
  if (!flush) return;

  const WorkspaceSeams& seams = app.workspace_seams();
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

  state->install(watcher, flush);

  auto late = [&] {
    if (state->is_current(generation)) return false;
    state->remove_if_own(watcher, flush);
    flush->stop();
    return true;
  };
  if (late()) return;

  if (!app.workspace_hooks.run_opened(app, OpeningFolder(folder, [&] { return !late(); }))) {
    return;
  }

  // The log names the folder as the recent-projects list does.
  app_log("workspace", LogLevel::info,
          "Workspace opened: " + project_display_name(base::utf8_decode_lossy(folder)));
  late();
}

}  // namespace qor::shell
