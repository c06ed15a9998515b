#pragma once

#include <memory>
#include <mutex>

namespace qor::shell {

class Companion;  // the running phone companion (desk host only)

// No companion at start; the companion adds the operations it needs when it arrives.
class CompanionState {
 public:
  CompanionState() = default;
  CompanionState(const CompanionState&) = delete;
  CompanionState& operator=(const CompanionState&) = delete;

 private:
  std::mutex mutex_;
  std::shared_ptr<Companion> companion_;
};

}  // namespace qor::shell
