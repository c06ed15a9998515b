#pragma once

#include <memory>

#include "states/guarded_value.h"

namespace qor::shell {

class Companion;  // the running phone companion (desk host only)

// No companion at start; the companion adds the operations it needs when it arrives.
class CompanionState {
 private:
  GuardedValue<std::shared_ptr<Companion>> companion_;
};

}  // namespace qor::shell
