#pragma once

#include <mutex>
#include <utility>

namespace qor::shell {

// One value of a managed state behind a lock of its own, copied out and put in whole. The lock is
// held only inside these calls, never across a call into another subsystem.
template <class T>
class GuardedValue {
 public:
  GuardedValue() = default;
  explicit GuardedValue(T value) : value_(std::move(value)) {}
  GuardedValue(const GuardedValue&) = delete;
  GuardedValue& operator=(const GuardedValue&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) { exchange(std::move(value)); }
  // Puts `value` in and gives the one it replaces, which is let go of outside the lock.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  // Lets `change` work on the value under the lock; it must be quick and take no other lock.
  template <class Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace qor::shell
