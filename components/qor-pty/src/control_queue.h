#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "wakeup.h"

namespace qor::pty {

// One control message of a session, served in order by the session thread.
struct PtyWrite {
  std::string bytes;
};
struct PtyResize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct PtyKill {};
using PtyControl = std::variant<PtyWrite, PtyResize, PtyKill>;

inline constexpr std::size_t kControlQueueCapacity = 256;

// The bounded queue between the commands and one session thread. Sending never waits. A kill does
// not go through the bounded part: it is a flag of its own, so a session whose queue is full of
// typing can still be ended, and it is seen before any waiting message.
class ControlQueue {
  struct Shared;

 public:
  class Sender {
   public:
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    ~Sender();

    // Queues a Write or a Resize; gives the refusal text when the queue is full or closed.
    std::optional<std::string> send(PtyControl message) const;
    // Asks the session to end; never refused, never waits.
    void kill() const;

   private:
    friend class ControlQueue;
    explicit Sender(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // Waits for the next message: PtyKill as soon as a kill was asked for, nullopt once no
    // sender is left and nothing is waiting.
    std::optional<PtyControl> next();
    // Raised when a kill is asked for, so a console write that blocks can give up.
    const Wakeup& kill_signal() const;
    // A call that asks for the kill from elsewhere without counting as a sender, so it never
    // keeps the session alive (the reader uses it once the output has ended).
    std::function<void()> kill_request() const;

   private:
    friend class ControlQueue;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  // A new queue's two ends.
  static std::pair<Sender, Receiver> open();
};

}  // namespace qor::pty
