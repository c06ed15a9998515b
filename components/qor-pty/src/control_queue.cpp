/*
 * Passes control messages from any number of senders to one receiver through a shared block
 * guarded by one mutex. Senders are counted, so next() can tell an idle queue from an abandoned
 * one, and the receiver's destructor closes the queue for later sends.
 */
#include "control_queue.h"

namespace qor::pty {

struct ControlQueue::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PtyControl> waiting;
  std::size_t senders = 0;
  bool receiver_gone = false;
  bool kill = false;
  Wakeup kill_signal;
};

namespace {

// A template because Shared is private to ControlQueue and cannot be named here.
template <class Shared>
void request_kill(Shared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    if (shared.receiver_gone) return;
    shared.kill = true;
  }
  // Two waits may need ending: a blocked console write polls the signal, while next() sleeps on
  // the condition.
  shared.kill_signal.raise();
  shared.changed.notify_all();
}

}  // namespace

std::pair<ControlQueue::Sender, ControlQueue::Receiver> ControlQueue::open() {
  auto shared = std::make_shared<Shared>();
  Sender sender(shared);
  return {sender, Receiver(std::move(shared))};
}

ControlQueue::Sender::Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->senders;
}

ControlQueue::Sender::Sender(const Sender& other) : Sender(other.shared_) {}

ControlQueue::Sender::~Sender() {
  {
    std::lock_guard lock(shared_->mutex);
    --shared_->senders;
  }
  // When the last sender goes, next() must wake to return nullopt.
  shared_->changed.notify_all();
}

std::optional<std::string> ControlQueue::Sender::send(PtyControl message) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_gone) return "sending on a closed channel";
    if (shared_->waiting.size() >= kControlQueueCapacity) return "sending on a full channel";
    shared_->waiting.push_back(std::move(message));
  }
  shared_->changed.notify_one();
  return std::nullopt;
}

void ControlQueue::Sender::kill() const { request_kill(*shared_); }

ControlQueue::Receiver::~Receiver() {
  // A moved-from receiver holds no block and must not close the queue.
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->receiver_gone = true;
  shared_->waiting.clear();
}

std::optional<PtyControl> ControlQueue::Receiver::next() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(
      lock, [&] { return shared_->kill || !shared_->waiting.empty() || shared_->senders == 0; });
  // The flag is not cleared, so later calls give PtyKill again.
  if (shared_->kill) return PtyKill{};
  if (shared_->waiting.empty()) return std::nullopt;
  PtyControl message = std::move(shared_->waiting.front());
  shared_->waiting.pop_front();
  return message;
}

const Wakeup& ControlQueue::Receiver::kill_signal() const { return shared_->kill_signal; }

std::function<void()> ControlQueue::Receiver::kill_request() const {
  return [shared = shared_] { request_kill(*shared); };
}

}  // namespace qor::pty
