#pragma once

#include <memory>

#include "states/guarded_value.h"

namespace qor::shell {

class LspManager;  // the language-server manager of the open folder

// No manager until a folder is opened. The handle goes in and out under the lock; whatever
// works with a manager does it outside.
class LspState {
 public:
  // Puts `manager` in the slot (nullptr empties it) and gives the one it replaces, which is let go
  // of outside the lock.
  std::shared_ptr<LspManager> exchange(std::shared_ptr<LspManager> manager) {
    return manager_.exchange(std::move(manager));
  }
  // A reference of its own to the manager in the slot, or nullptr when no folder is open. A
  // command keeps it until it has its answer, so the manager it addressed answers even when the
  // folder is closed or replaced meanwhile.
  std::shared_ptr<LspManager> current() const { return manager_.get(); }

 private:
  GuardedValue<std::shared_ptr<LspManager>> manager_;
};

}  // namespace qor::shell
