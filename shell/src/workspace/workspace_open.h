#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/app.h"
#include "core/workspace_hooks.h"
#include "qor/search/watcher.h"

namespace qor::shell {

class LspManager;

// What opening a folder is made with (App::workspace_seams). Every member may be empty; then that
// step is left out (the language-server slot is emptied).
struct WorkspaceSeams {
  // Makes the folder's language-server manager (called on a runtime worker).
  std::function<std::shared_ptr<LspManager>(App& app, const std::string& folder)> make_lsp_manager;
  // Makes the folder watcher; the inotify watcher when empty (tests put a fake here).
  search::WatcherFactory make_watcher;
};

// The workspace state's part of closing a folder: the root, watcher and flush loop go.
WorkspaceHook workspace_watch_hook();

// Closes the folder: runs every subsystem's closing hook, in the order they were added.
void workspace_close_all(App& app);

// The watch task of one open: the index build, flush loop, watcher with one watch per shown
// folder, then every subsystem's opened hook in order. It stops acting as soon as `generation` is
// no longer the current one, and never displaces what a later open installed. Blocking; runs on
// a runtime worker.
void workspace_watch_start(App& app, const std::string& folder, std::uint64_t generation);

}  // namespace qor::shell
