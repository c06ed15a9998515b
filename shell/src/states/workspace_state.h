#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::shell {

class FileWatcher;  // the open folder's watcher; dropping it stops watching

// The open folder. Three parts, each behind its own mutex, all empty while no folder is open.
// Take one part's lock at a time.
struct WorkspaceState {
  std::mutex watcher_mutex;
  std::shared_ptr<FileWatcher> watcher;

  // Keeps the watcher's background work running; set to false before the handle is dropped.
  std::mutex flag_mutex;
  std::shared_ptr<std::atomic<bool>> running;

  std::mutex root_mutex;
  std::optional<std::string> root;
};

}  // namespace qor::shell
