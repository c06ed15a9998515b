/*
 * Checks that an ended AsyncQueue refuses a move-only item without consuming it.
 */
#include "qor/base/async_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

namespace qor::base {
namespace {

TEST(AsyncQueue, RefusesOnceEndedAndLeavesTheItemWithTheCaller) {
  boost::asio::io_context io;
  AsyncQueue<std::unique_ptr<std::string>> queue(io.get_executor(), true);
  auto item = std::make_unique<std::string>("kept");
  ASSERT_TRUE(queue.push(std::make_unique<std::string>("queued")));
  queue.end();
  // Passed without std::move, so the checks below can tell whether the refused push emptied the
  // caller's pointer.
  EXPECT_FALSE(queue.push(item));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(*item, "kept");
}

}  // namespace
}  // namespace qor::base
