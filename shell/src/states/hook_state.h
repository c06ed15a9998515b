#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qor::shell {

class HookServer;       // the running hook pipe server (desk host only)
class HookConsentWait;  // a connection waiting for the person's consent

struct HookState {
  std::atomic<std::uint64_t> consent_counter{0};

  std::mutex pending_mutex;
  std::map<std::uint64_t, std::shared_ptr<HookConsentWait>> pending;

  std::mutex server_mutex;
  std::shared_ptr<HookServer> server;
};

}  // namespace qor::shell
