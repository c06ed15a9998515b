#pragma once

#include <chrono>
#include <functional>

namespace qor::shell {

// How many workers the shared runtime runs.
inline constexpr unsigned kSharedRuntimeThreads = 4;

// The shared runtime: one process-wide multi-threaded runtime (created on first use) for
// asynchronous command bodies, timers and long-lived tasks, and one blocking pool for work that
// blocks (files, version control, searches, child processes). Code that wants Asio itself
// (coroutines, channels) uses core/runtime_asio.h; everything else uses these.

// Runs `task` on a worker of the shared runtime.
void run_on_runtime(std::function<void()> task);
// Runs `work` on the blocking pool.
void run_blocking(std::function<void()> work);
// Runs `task` on the shared runtime once `delay` has passed. Nothing cancels it.
void run_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace qor::shell
