#pragma once

// What an accept loop does after accept4 failed. Out of descriptors or memory the connection
// stays queued and the listening socket stays readable, so a loop that went straight back to
// waiting would spin at full speed and starve the rest of the process of the descriptors it
// needs: it waits a little before the next try, and logs only the first failure of such a run.
// A peer that left or a signal is retried at once; a listening socket that is itself broken ends
// the loop. Not safe for concurrent use: one per loop.

#include <chrono>

namespace qor::base {

struct AcceptRetry {
  std::chrono::milliseconds wait{0};  // how long to wait before the next try (0: at once)
  bool log = false;                   // the first failure of a run: worth one log line
  bool fatal = false;                 // the listening socket is broken: stop the loop
};

class AcceptPacer {
 public:
  static constexpr std::chrono::milliseconds kPause{100};

  // After accept4 failed with `error` (an errno value).
  AcceptRetry failed(int error);
  // After a connection was accepted: the next failure starts a new run.
  void accepted() { in_run_ = false; }

 private:
  bool in_run_ = false;
};

}  // namespace qor::base
