#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace qor::shell {

class FileNameIndex;  // the shared file-name index, with its own read-write lock inside

// The search component's state: behind `mutex`, the file-name index (empty at start) and the flag
// that is true while the index is being built (false at start). Lock order: `mutex`, then the
// index's own lock.
struct SearchState {
  std::mutex mutex;
  std::shared_ptr<FileNameIndex> index;
  std::shared_ptr<std::atomic<bool>> indexing = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qor::shell
