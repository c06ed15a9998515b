#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::search {

// One delivery of the watcher: the changed paths (each a watched folder's path, "/" and the
// changed entry's name; a watched folder that itself went away appears as its own path), or an
// error (such as lost events) with no paths.
struct WatchResult {
  bool error = false;
  std::vector<std::string> paths;
};

// Called on the watcher's own thread, one result at a time.
using WatchHandler = std::function<void(const WatchResult&)>;

// Watches folders, each for its own entries only (not those of its subfolders). Destroying the
// watcher ends every watch and waits until its handler is no longer running.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  FileWatcher() = default;
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Starts watching `folder`; false when the watch could not be set up.
  virtual bool watch(const std::string& folder) = 0;
};

// Makes a watcher, given the handler its results go to.
using WatcherFactory =
    std::function<std::unique_ptr<FileWatcher>(WatchHandler handler, std::string* error)>;

// The Linux watcher, on inotify: gives nullptr and the reason in `error` when it cannot start.
std::unique_ptr<FileWatcher> make_inotify_watcher(WatchHandler handler, std::string* error);

}  // namespace qor::search
