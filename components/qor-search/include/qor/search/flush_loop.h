#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "qor/search/file_index.h"
#include "qor/search/watcher.h"

namespace qor::search {

// Receives one batch of changed absolute paths (no path twice, in no particular order).
using ChangeSink = std::function<void(std::vector<std::string> paths)>;

// The batching between a folder's watcher and its users: the watcher's results are filtered
// into a pending set, and a thread of its own ("qor-fs-debounce") takes the set out once per
// period, applies it to the file-name index and then hands it to the sink. Safe for concurrent
// use; the thread keeps the loop alive until it is stopped.
class FlushLoop : public std::enable_shared_from_this<FlushLoop> {
 public:
  static constexpr std::chrono::milliseconds kPeriod{250};

  // Starts the loop for `folder`; gives nullptr when its thread cannot be started.
  static std::shared_ptr<FlushLoop> start(std::string folder, FileNameIndex index, ChangeSink sink,
                                          std::chrono::milliseconds period = kPeriod);

  // The watcher's handler: keeps each path that lies below the folder and has no skipped name
  // (workspace_name_skipped) on the way down from it; drops error results.
  void add(const WatchResult& result);

  // Ends the loop: a sleeping loop wakes and ends without flushing, a cycle under way completes.
  void stop();
  bool running() const;

  FlushLoop(std::string folder, FileNameIndex index, ChangeSink sink,
            std::chrono::milliseconds period);

 private:
  void run();

  const std::string folder_;
  FileNameIndex index_;
  ChangeSink sink_;
  const std::chrono::milliseconds period_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool running_ = true;
  std::unordered_set<std::string> pending_;
};

}  // namespace qor::search
