#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qor::shell {

class LspManager;  // the language-server manager of the open folder

// No manager until a folder is opened. The handle goes in and out under the lock; whatever
// works with a manager does it outside.
class LspState {
 public:
  LspState() = default;
  LspState(const LspState&) = delete;
  LspState& operator=(const LspState&) = delete;

  // Puts `manager` in the slot (nullptr empties it) and gives the one it replaces, which is let go
  // of outside the lock.
  std::shared_ptr<LspManager> exchange(std::shared_ptr<LspManager> manager) {
    std::lock_guard lock(mutex_);
    return std::exchange(manager_, std::move(manager));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<LspManager> manager_;
};

}  // namespace qor::shell
