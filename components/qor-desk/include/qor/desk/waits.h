#pragma once

#include <chrono>

namespace qor::desk {

// Every wait of the desk in one place, so tests can make them short.
struct DeskWaits {
  std::chrono::milliseconds call{90'000};         // a call over a link waits for its reply
  std::chrono::milliseconds open_window{60'000};  // "open" with wait: the new window claims
  std::chrono::milliseconds adopt{20'000};        // the taking page answers desk:adopt
  std::chrono::milliseconds hello{5'000};         // each side waits for the other's first line
  std::chrono::milliseconds connect{2'000};       // connecting to the host's port
  std::chrono::milliseconds host_check{100};      // between looks for a host role or link
  int host_checks = 50;
  std::chrono::milliseconds backoff_first{100};  // after a failed join, doubling ...
  std::chrono::milliseconds backoff_max{2'000};  // ... up to this
};

}  // namespace qor::desk
