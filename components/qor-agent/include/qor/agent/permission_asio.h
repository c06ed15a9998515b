#pragma once

// request_permission for Asio code: a host-tool task awaits the decision with
//
//   PermissionOutcome outcome =
//       co_await async_request_permission(state, kKindExecute, detail, asio::use_awaitable);
//
// The completion runs on the awaiting task's executor, never on the thread that settled the
// request (the page's answer arrives on the main thread). Include only where Asio is used.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "qor/agent/permission.h"

namespace qor::agent {

template <typename CompletionToken>
auto async_request_permission(PermissionState& state, std::string_view kind, nlohmann::json detail,
                              CompletionToken&& token) {
  auto initiation = [&state, kind](auto handler, nlohmann::json detail) {
    using Handler = decltype(handler);
    // The handler is move-only and PermissionDone is copyable: share it. The work guard keeps
    // the executor's context running while the request waits for the user.
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(*shared));
    request_permission(state, kind, std::move(detail),
                       [shared, work = std::move(work)](PermissionOutcome outcome) mutable {
                         auto executor = work.get_executor();
                         boost::asio::post(executor, [shared, outcome]() mutable {
                           std::move (*shared)(outcome);
                         });
                         work.reset();
                       });
  };
  return boost::asio::async_initiate<CompletionToken, void(PermissionOutcome)>(
      std::move(initiation), token, std::move(detail));
}

}  // namespace qor::agent
