/*
 * Pairs replies with the calls waiting for them: add files a callback under a fresh id, take runs
 * it with the reply, and fail_all ends everything still waiting with one error. A waiter leaves
 * the map before it runs, so it runs at most once. No lock is held during that call, so a waiter
 * may itself use this object.
 */
#include "qor/desk/pending_calls.h"

#include <vector>

#include "qor/desk/frames.h"

namespace qor::desk {

std::uint64_t PendingCalls::add(Waiter waiter) {
  std::uint64_t id = ++next_;
  std::lock_guard lock(mutex_);
  waiters_[id] = std::move(waiter);
  return id;
}

bool PendingCalls::take(std::uint64_t id, Reply reply) {
  Waiter waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return false;
    waiter = std::move(it->second);
    waiters_.erase(it);
  }
  if (waiter) waiter(std::move(reply));
  return true;
}

void PendingCalls::fail_all(const std::string& text) {
  std::map<std::uint64_t, Waiter> taken;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the map in one step; calls added by the waiters below land in the fresh map
    // and are not failed by this round.
    taken.swap(waiters_);
  }
  for (auto& [id, waiter] : taken) {
    if (waiter) waiter(Reply::fail(text));
  }
}

std::size_t PendingCalls::size() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::string ret_frame_text(std::uint64_t n, const Reply& reply) {
  if (reply.error) return compact_json({{"err", *reply.error}, {"n", n}, {"t", "ret"}});
  return compact_json({{"n", n}, {"ok", reply.value}, {"t", "ret"}});
}

std::optional<std::pair<std::uint64_t, Reply>> read_ret(const nlohmann::json& frame) {
  auto n = json_u64_field(frame, "n");
  if (!n) return std::nullopt;
  // A string "err" wins over "ok". With a non-string one, as in {"n":3,"ok":1,"err":5}, the reply
  // is a success with value 1; with neither key it is a success with null.
  if (auto err = json_string_field(frame, "err")) return std::pair{*n, Reply::fail(*err)};
  auto ok = frame.find("ok");
  return std::pair{*n, Reply::ok(ok == frame.end() ? nlohmann::json() : *ok)};
}

}  // namespace qor::desk
