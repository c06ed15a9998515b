#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace qor::shell {

// One process-wide function that any thread may call and that can be swapped while calls are in
// flight. Calls run without a lock held, so a call may reach other such callbacks or even this one
// again; replace() waits until the calls of the function it takes out have returned, so the
// caller may free whatever that function captured as soon as replace() returns. A function must
// not replace itself from inside a call (that call would wait for itself).
template <class Function>
class ReplaceableCallback {
 public:
  // Installs `next` and gives the previous function, which is no longer running anywhere.
  Function replace(Function next) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<Slot> old = std::exchange(current_, std::make_shared<Slot>(std::move(next)));
    idle_.wait(lock, [&] { return old->calls == 0; });
    return std::move(old->function);
  }

  // Runs `body(function)` with the installed function; gives false (and runs nothing) when none
  // is installed.
  template <class Body>
  bool use(Body&& body) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      if (!current_->function) return false;
      slot = current_;
      ++slot->calls;
    }
    struct Release {
      ReplaceableCallback& owner;
      Slot& slot;
      ~Release() {
        std::lock_guard lock(owner.mutex_);
        if (--slot.calls == 0) owner.idle_.notify_all();
      }
    } release{*this, *slot};
    std::forward<Body>(body)(std::as_const(slot->function));
    return true;
  }

 private:
  struct Slot {
    explicit Slot(Function f) : function(std::move(f)) {}
    Function function;
    int calls = 0;
  };

  std::mutex mutex_;
  std::condition_variable idle_;
  std::shared_ptr<Slot> current_ = std::make_shared<Slot>(nullptr);
};

}  // namespace qor::shell
