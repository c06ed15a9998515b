#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qor/base/unique_fd.h"
#include "qor/desk/handshake.h"
#include "qor/desk/registry.h"
#include "states/guarded_value.h"

namespace qor::shell {

// Callers waiting for some window to open a folder ("open" with wait).
class RootWaiters {
 public:
  using Waiter = std::function<void(const std::string& label)>;
  void add(std::string key, Waiter waiter);
  // Hands `label` to every waiter for `key` and removes them.
  void wake(const std::string& key, const std::string& label);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Waiter>> waiters_;
};

// Connections that have not yet proved the link secret, oldest first. Past the cap the oldest is
// dropped: a crowd of connections that never say hello holds a few descriptors, not all of them.
class UnprovenLinks {
 public:
  static constexpr std::size_t kCap = 16;
  // Registers a connection with what closes it (called at most once, from any thread); gives the
  // ticket that removes it again.
  std::uint64_t add(std::function<void()> drop);
  void remove(std::uint64_t ticket);

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting_;
};

// The host role: kept from the moment this window becomes host until the process ends.
class DeskHost {
 public:
  explicit DeskHost(base::UniqueFd lock) : lock_file_(std::move(lock)) {}

  RootWaiters root_waiters;
  desk::Registry registry;
  GuardedValue<std::set<std::string>> window_aware;
  GuardedValue<std::set<std::pair<std::string, std::uint64_t>>> pending_hellos;
  desk::SeenNonces nonces;
  UnprovenLinks unproven;
  // How often the listening socket woke the accept loop (a measure of a loop that spins).
  std::atomic<std::uint64_t> accept_wakeups{0};

 private:
  // Never closed: the lock stays held until the process ends.
  base::UniqueFd lock_file_;
};

}  // namespace qor::shell
