#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qor::shell {

class HookServer;       // the running hook pipe server (desk host only)
class HookConsentWait;  // a connection waiting for the person's consent

// No server and no waiting connection at start; each part behind its own lock. The hook server
// adds the operations it needs when it arrives.
class HookState {
 public:
  HookState() = default;
  HookState(const HookState&) = delete;
  HookState& operator=(const HookState&) = delete;

 private:
  std::atomic<std::uint64_t> consent_counter_{0};

  std::mutex pending_mutex_;
  std::map<std::uint64_t, std::shared_ptr<HookConsentWait>> pending_;

  std::mutex server_mutex_;
  std::shared_ptr<HookServer> server_;
};

}  // namespace qor::shell
