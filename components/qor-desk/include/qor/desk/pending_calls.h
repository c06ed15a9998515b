#pragma once

// Calls that wait for their reply, matched by id. Whatever answers first (the reply, the
// deadline, the end of the link) takes the entry; the others find nothing and are dropped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace qor::desk {

// A value, or an error text.
struct Reply {
  nlohmann::json value;
  std::optional<std::string> error;

  static Reply ok(nlohmann::json value) { return {std::move(value), std::nullopt}; }
  static Reply fail(std::string text) { return {nullptr, std::move(text)}; }
  bool is_ok() const { return !error.has_value(); }
};

class PendingCalls {
 public:
  using Waiter = std::function<void(Reply)>;

  // A new id (the first is 1) with its waiter.
  std::uint64_t add(Waiter waiter);
  // Hands `reply` to the waiter of `id`, outside the lock; false when none waits.
  bool take(std::uint64_t id, Reply reply);
  // Every waiter gets `text`; the table is left empty.
  void fail_all(const std::string& text);
  std::size_t size() const;

 private:
  std::atomic<std::uint64_t> next_{0};
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Waiter> waiters_;
};

// The text of a "ret" frame for a reply.
std::string ret_frame_text(std::uint64_t n, const Reply& reply);
// A "ret" frame's id and reply: an "err" string makes it an error (even beside "ok"), otherwise
// "ok" or null. Nothing without a non-negative 64-bit "n".
std::optional<std::pair<std::uint64_t, Reply>> read_ret(const nlohmann::json& frame);

}  // namespace qor::desk
