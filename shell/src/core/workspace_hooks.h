#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qor::shell {

struct App;

// A folder being opened, as the opened hooks see it.
class OpeningFolder {
 public:
  OpeningFolder(std::string path, std::function<bool()> still_current)
      : path_(std::move(path)), still_current_(std::move(still_current)) {}

  // The folder exactly as the page passed it.
  const std::string& path() const { return path_; }
  // False once a later open or a close has taken over from this one: a hook that finds that
  // installs nothing and gives false. Asking a late open takes down what it set up to watch.
  bool current() const { return still_current_(); }

 private:
  std::string path_;
  std::function<bool()> still_current_;
};

// What one subsystem does when a folder opens and when it closes; either may be empty.
struct WorkspaceHook {
  // Runs on the open's watch task (a runtime worker; it may block) once the folder's watcher and
  // index are in place. Gives false when it found the open late, which ends the open there.
  std::function<bool(App& app, const OpeningFolder& folder)> opened;
  // Runs when the folder closes (workspace_close, on the main thread; quick): empties the
  // subsystem's part of the folder's state.
  std::function<void(App& app)> closing;
};

// The subsystems' workspace hooks, run in the order they were added. Each subsystem adds its
// own at start-up, before any command runs; none is removed, so running them needs no lock.
class WorkspaceHooks {
 public:
  void add(WorkspaceHook hook) { hooks_.push_back(std::move(hook)); }

  // Runs the opened hooks in order; gives false, and runs no later one, once a hook gives false.
  bool run_opened(App& app, const OpeningFolder& folder) const {
    for (const WorkspaceHook& hook : hooks_) {
      if (hook.opened && !hook.opened(app, folder)) return false;
    }
    return true;
  }
  void run_closing(App& app) const {
    for (const WorkspaceHook& hook : hooks_) {
      if (hook.closing) hook.closing(app);
    }
  }

 private:
  std::vector<WorkspaceHook> hooks_;
};

}  // namespace qor::shell
