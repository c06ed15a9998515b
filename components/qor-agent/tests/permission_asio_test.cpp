#include "qor/agent/permission_asio.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>

namespace qor::agent {
namespace {

namespace asio = boost::asio;

TEST(PermissionAsioTest, ATaskAwaitsTheAnswerOnItsOwnExecutor) {
  auto state = permission_state_new("s", nullptr, ApprovalPolicy{});
  asio::io_context context;
  std::optional<PermissionOutcome> outcome;
  std::thread::id resumed_on;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        // GCC 12 cannot take a braced JSON literal inside a coroutine's co_await.
        nlohmann::json detail = nlohmann::json::object({{"path", "a"}});
        outcome = co_await async_request_permission(*state, kKindEdit, std::move(detail),
                                                    asio::use_awaitable);
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  // The page answers from another thread while the context runs here; run() returns only once
  // the task has finished, so the waiting request kept the context alive.
  std::thread page([&] {
    while (state->pending_count() == 0) std::this_thread::yield();
    settle_permission(*state, 1, PermissionOutcome::queued);
  });
  context.run();
  page.join();
  EXPECT_EQ(outcome, PermissionOutcome::queued);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(PermissionAsioTest, AnAutomaticApprovalAndACancelBothComplete) {
  ApprovalPolicy policy;
  policy.auto_approve_edits = true;
  auto state = permission_state_new("s", nullptr, policy);
  asio::io_context context;
  std::optional<PermissionOutcome> automatic;
  std::optional<PermissionOutcome> cancelled;
  async_request_permission(
      *state, kKindEdit, {{"path", "a"}},
      asio::bind_executor(context, [&](PermissionOutcome o) { automatic = o; }));
  async_request_permission(
      *state, kKindExecute, {{"command", "ls"}, {"risks", {"x"}}},
      asio::bind_executor(context, [&](PermissionOutcome o) { cancelled = o; }));
  EXPECT_FALSE(automatic);  // posted, not run inside the request
  cancel_pending_permissions(*state);
  context.run();
  EXPECT_EQ(automatic, PermissionOutcome::allow_once);
  EXPECT_EQ(cancelled, PermissionOutcome::deny);
}

}  // namespace
}  // namespace qor::agent
