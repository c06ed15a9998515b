#pragma once

// Asio access to the shared runtime for long-lived tasks and coroutine bodies. Include only in
// .cpp files that need Asio itself; core/runtime.h serves everything else.

#include <boost/asio/io_context.hpp>

#include "core/growing_pool.h"

namespace qor::shell {

// The shared runtime's io_context, running on a few threads, created on first use and never
// stopped (the process exits from the event loop without taking it down).
boost::asio::io_context& shared_runtime();
// The blocking pool: its threads start as work needs them, up to a fixed limit.
GrowingPool& blocking_pool();

}  // namespace qor::shell
