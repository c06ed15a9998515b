#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "states/guarded_value.h"

namespace qor::shell {

class HookServer;       // the running hook pipe server (desk host only)
class HookConsentWait;  // a connection waiting for the person's consent

// No server and no waiting connection at start; each part behind its own lock. The hook server
// adds the operations it needs when it arrives.
class HookState {
 private:
  std::atomic<std::uint64_t> consent_counter_{0};
  GuardedValue<std::map<std::uint64_t, std::shared_ptr<HookConsentWait>>> pending_;
  GuardedValue<std::shared_ptr<HookServer>> server_;
};

}  // namespace qor::shell
