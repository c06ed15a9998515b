#pragma once

// Asio names of the bridge's tasks, and the queue they hand work over with (what is queued is
// still taken after close(): the task serves its last commands, the writer sends its last
// messages).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qor/base/async_queue.h"

namespace qor::dap {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T>
using Task = asio::awaitable<T>;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace qor::dap
