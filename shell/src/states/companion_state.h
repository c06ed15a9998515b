#pragma once

#include <memory>
#include <mutex>

namespace qor::shell {

class Companion;  // the running phone companion (desk host only)

struct CompanionState {
  std::mutex mutex;
  std::shared_ptr<Companion> companion;
};

}  // namespace qor::shell
