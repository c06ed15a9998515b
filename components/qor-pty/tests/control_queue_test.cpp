/*
 * Drives the control queue from both ends on its own, with no console or session behind it. The
 * cases cover the refusal at capacity, a kill that overtakes waiting messages, and what each end
 * sees once the other is gone.
 */
#include "control_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "qor/pty/pty_state.h"

namespace qor::pty {
namespace {

TEST(ControlQueue, RefusesWhenFullAndServesInOrder) {
  auto [sender, receiver] = ControlQueue::open();
  for (std::size_t i = 0; i < kControlQueueCapacity; ++i) {
    ASSERT_EQ(sender.send(PtyWrite{std::to_string(i)}), std::nullopt);
  }
  EXPECT_EQ(sender.send(PtyResize{1, 1}), "sending on a full channel");
  auto first = receiver.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<PtyWrite>(*first).bytes, "0");
  EXPECT_EQ(sender.send(PtyResize{1, 1}), std::nullopt);  // room again
}

TEST(ControlQueue, KillIsSeenFirstEvenWhenFull) {
  auto [sender, receiver] = ControlQueue::open();
  // send gives nullopt on success, so this loop stops at the first refusal and leaves the queue
  // full whatever its capacity is.
  while (!sender.send(PtyWrite{"x"})) {
  }
  EXPECT_FALSE(receiver.kill_signal().raised());
  sender.kill();
  EXPECT_TRUE(receiver.kill_signal().raised());
  auto message = receiver.next();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<PtyKill>(*message));
}

TEST(ControlQueue, EndsWhenNoSenderIsLeftAfterServingWhatWaits) {
  std::optional<ControlQueue::Receiver> receiver;
  std::thread late_sender;
  {
    // This sender dies with the block, which leaves the thread's copy as the last one; the
    // receiver is moved out because it has to outlive the block. "a" is queued before the thread
    // starts, so "b" must come second.
    auto [sender, end] = ControlQueue::open();
    receiver.emplace(std::move(end));
    EXPECT_EQ(sender.send(PtyWrite{"a"}), std::nullopt);
    // The last sender goes away on another thread while the receiver may be waiting.
    late_sender =
        std::thread([copy = sender] { EXPECT_EQ(copy.send(PtyWrite{"b"}), std::nullopt); });
  }
  late_sender.join();
  for (const char* expected : {"a", "b"}) {
    auto message = receiver->next();
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<PtyWrite>(*message).bytes, expected);
  }
  EXPECT_FALSE(receiver->next().has_value());
}

TEST(ControlQueue, RefusesAsClosedOnceTheReceiverIsGone) {
  // The local takes over the receiving end and closes it at the brace, while the sender lives on.
  auto [sender, receiver] = ControlQueue::open();
  { ControlQueue::Receiver gone = std::move(receiver); }
  EXPECT_EQ(sender.send(PtyWrite{"x"}), "sending on a closed channel");
  sender.kill();  // harmless
}

}  // namespace
}  // namespace qor::pty
