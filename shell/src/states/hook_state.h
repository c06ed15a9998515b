#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qor/base/one_shot.h"
#include "states/guarded_value.h"

namespace qor::hook {
class HookShared;
class HookListener;
}  // namespace qor::hook

namespace qor::shell {

// The running hook server of the desk host, as its slot records it.
class HookServer {
 public:
  HookServer(std::filesystem::path json_path, std::filesystem::path address,
             std::shared_ptr<hook::HookShared> shared)
      : json_path(std::move(json_path)), address(std::move(address)), shared(std::move(shared)) {}

  const std::filesystem::path json_path;
  const std::filesystem::path address;  // the socket's path
  const std::shared_ptr<hook::HookShared> shared;

  // The one-permit stop signal: a stop given before the accept loop exists is passed on to it
  // when it is attached; attach() tells whether that happened.
  void stop();
  bool attach(std::shared_ptr<hook::HookListener> listener);
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::shared_ptr<hook::HookListener> listener_;
};

// The open consent questions, each parked with its answer until the page answers it or it times
// out. Shared, so a question's timer can outlive the window's state without reaching into it.
class ConsentBook {
 public:
  void park(std::uint64_t n, base::OneShot<bool> answer);
  std::optional<base::OneShot<bool>> take(std::uint64_t n);

 private:
  GuardedValue<std::map<std::uint64_t, base::OneShot<bool>>> pending_;
};

// No server and no waiting question at start; each part behind its own lock, one taken at a
// time (the registry's lock is taken inside the slot's only for status).
class HookState {
 public:
  // Consent questions are numbered from 1 within the process.
  std::uint64_t next_consent_number() { return ++consent_counter_; }
  const std::shared_ptr<ConsentBook>& consents() const { return consents_; }

  std::shared_ptr<HookServer> server() const { return server_.get(); }
  // Records `server` when the slot is empty; false (and nothing changed) otherwise.
  bool record_server(const std::shared_ptr<HookServer>& server);
  std::shared_ptr<HookServer> take_server() { return server_.exchange(nullptr); }
  // Empties the slot only while it still holds `which`.
  void forget_server(const HookServer* which);
  // Runs `read` on the slot's server (or nullptr) under the slot's lock.
  template <class Read>
  void with_server(Read&& read) const {
    server_.update([&](const std::shared_ptr<HookServer>& server) { read(server.get()); });
  }

 private:
  std::atomic<std::uint64_t> consent_counter_{0};
  const std::shared_ptr<ConsentBook> consents_ = std::make_shared<ConsentBook>();
  mutable GuardedValue<std::shared_ptr<HookServer>> server_;
};

}  // namespace qor::shell
