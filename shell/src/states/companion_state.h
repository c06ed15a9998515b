#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qor/companion/relay.h"
#include "qor/companion/session.h"

namespace qor::shell {

// What the running phone companion is to the rest of the program: the relay client state and a
// sending end of the relay task's queue. Dropping the last copy of it closes the queue, which
// ends the task.
struct CompanionHandle {
  std::shared_ptr<companion::RelayShared> shared;
  companion::RelaySender commands;
};

// No companion at start (and never in a window that is not the desk host). Locks, in order: the
// start lock, then the handle's lock, then the relay client state's own; settings never while
// either of these is held.
class CompanionState {
 public:
  std::optional<CompanionHandle> handle() const {
    std::lock_guard lock(mutex_);
    return handle_;
  }
  std::optional<CompanionHandle> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(handle_, std::nullopt);
  }
  void install(CompanionHandle handle, std::shared_ptr<companion::RelayFinish> finished) {
    std::lock_guard lock(mutex_);
    handle_ = std::move(handle);
    last_thread_ = std::move(finished);
  }
  // The end of the newest relay thread, which a new start waits for (it holds the device
  // file's lock until it ends).
  std::shared_ptr<companion::RelayFinish> last_thread() const {
    std::lock_guard lock(mutex_);
    return last_thread_;
  }
  // Held for a whole start: two starts never overlap, so one relay client runs at a time.
  std::mutex& start_lock() { return start_mutex_; }

 private:
  mutable std::mutex mutex_;
  std::optional<CompanionHandle> handle_;
  std::shared_ptr<companion::RelayFinish> last_thread_;
  std::mutex start_mutex_;
};

}  // namespace qor::shell
