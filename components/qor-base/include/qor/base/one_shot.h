#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qor::base {

// A one-shot answer from a task to the caller that waits on it. Copies share one receiver: the
// first send() reaches it, later ones are dropped. When the last copy goes away unanswered the
// receiver gets nothing (std::nullopt), so a caller never waits for ever. The receiver runs on the
// thread that answers; any thread may send.
template <class T>
class OneShot {
 public:
  using Receiver = std::function<void(std::optional<T>)>;

  OneShot() = default;  // answers nowhere
  explicit OneShot(Receiver receiver) : shared_(std::make_shared<Shared>(std::move(receiver))) {}

  void send(T value) const {
    if (shared_) shared_->deliver(std::optional<T>(std::move(value)));
  }

 private:
  struct Shared {
    explicit Shared(Receiver r) : receiver(std::move(r)) {}
    ~Shared() { deliver(std::nullopt); }
    void deliver(std::optional<T> value) {
      Receiver taken;
      {
        std::lock_guard lock(mutex);
        taken = std::exchange(receiver, nullptr);
      }
      if (taken) taken(std::move(value));
    }
    std::mutex mutex;
    Receiver receiver;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace qor::base
