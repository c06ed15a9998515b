/*
 * Settles who finishes the work when starting, stopping and answering overlap. The stopped flag
 * and the listener share one mutex, so whichever of stop and attach comes second ends the
 * listener. Consent answers and the server slot change inside update calls, so one caller gets
 * each answer and one server holds the slot.
 */
#include "states/hook_state.h"

#include "qor/hook/server.h"

namespace qor::shell {

void HookServer::stop() {
  std::shared_ptr<hook::HookListener> listener;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    listener = listener_;
  }
  if (listener) listener->stop();
}

bool HookServer::attach(std::shared_ptr<hook::HookListener> listener) {
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    listener_ = listener;
    stopped = stopped_;
  }
  // The listener is stopped after the lock is released, as in stop; true tells the caller to end
  // the server.
  if (stopped) listener->stop();
  return stopped;
}

bool HookServer::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void ConsentBook::park(std::uint64_t n, base::OneShot<bool> answer) {
  pending_.update([&](auto& pending) { pending[n] = std::move(answer); });
}

std::optional<base::OneShot<bool>> ConsentBook::take(std::uint64_t n) {
  std::optional<base::OneShot<bool>> taken;
  pending_.update([&](auto& pending) {
    auto it = pending.find(n);
    if (it == pending.end()) return;
    taken = std::move(it->second);
    pending.erase(it);
  });
  return taken;
}

bool HookState::record_server(const std::shared_ptr<HookServer>& server) {
  bool recorded = false;
  server_.update([&](std::shared_ptr<HookServer>& slot) {
    if (slot) return;
    slot = server;
    recorded = true;
  });
  return recorded;
}

// A slot holding another server is left alone; gone drops its reference only after the update is
// over.
void HookState::forget_server(const HookServer* which) {
  std::shared_ptr<HookServer> gone;
  server_.update([&](std::shared_ptr<HookServer>& slot) {
    if (slot.get() == which) gone = std::move(slot);
  });
}

}  // namespace qor::shell
