#pragma once

#include <memory>

#include "states/guarded_value.h"

namespace qor::shell {

class DapSession;  // the running debug session

// No debug session at start. The handle is copied under the lock and worked with outside it;
// the debug commands add the operations they need when they arrive.
class DapState {
 private:
  GuardedValue<std::shared_ptr<DapSession>> session_;
};

}  // namespace qor::shell
