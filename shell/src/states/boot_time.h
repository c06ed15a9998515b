#pragma once

#include <chrono>

namespace qor::shell {

// The monotonic instant app_main takes after the start delay and the mark "process start";
// startup_complete counts "ready in" from it. Never changes, so it needs no lock.
struct BootTime {
  std::chrono::steady_clock::time_point instant = std::chrono::steady_clock::now();
};

}  // namespace qor::shell
