#pragma once

#include <chrono>
#include <thread>

namespace qor::pty::testing {

// Polls `done` until it holds, for states no event announces (a reaped process, a finished
// thread). The 30-second guard only keeps a broken session from hanging the suite.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace qor::pty::testing
