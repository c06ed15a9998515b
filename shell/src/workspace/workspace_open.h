#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/app.h"
#include "qor/search/file_index.h"
#include "qor/search/watcher.h"

namespace qor::shell {

class LspManager;
struct SearchState;
struct WorkspaceState;

// What opening a folder needs of subsystems that come with their own issues. Every member may be
// empty; then that step is left out (the language-server slot is emptied).
struct WorkspaceSeams {
  // Makes the folder's language-server manager (called on a runtime worker).
  std::function<std::shared_ptr<LspManager>(App& app, const std::string& folder)> make_lsp_manager;
  // Makes the folder watcher; the inotify watcher when empty (tests put a fake here).
  search::WatcherFactory make_watcher;
};

// The seams in use; set them at start-up, before any folder is opened.
WorkspaceSeams& workspace_seams();

// The file-name index of the search state, made on first use.
search::FileNameIndex search_index(SearchState& state);

// The open root, copied out of its lock.
std::optional<std::string> workspace_root(WorkspaceState& state);

// Makes `path` the open folder: stops the previous folder's watcher and flush loop and gives the
// generation for this open's watch task.
std::uint64_t workspace_set_root(WorkspaceState& state, const std::string& path);

// Empties the workspace state (watcher, flush loop, root) and the language-server and
// version-control slots; the file-name index and the recent projects stay.
void workspace_close_all(App& app);

// The watch task of one open: the index build, flush loop, watcher with one watch per shown
// folder, language-server manager, version-control root and recent-projects entry. It stops
// acting as soon as `generation` is no longer the current one, and never displaces what a later
// open installed. Blocking; runs on a runtime worker.
void workspace_watch_start(App& app, const std::string& folder, std::uint64_t generation);

}  // namespace qor::shell
