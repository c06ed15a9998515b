#pragma once

// The relay connection: one task alone on the thread "qor-companion", on a one-thread runtime of
// its own. It dials the relay, greets it, keeps the link alive with pings, hands every text to
// the session and sends what the commands expand to; after any failure it dials again with a
// growing back-off. Other threads reach it only through its command queue.

#include <chrono>
#include <memory>
#include <string>

#include "qor/base/outcome.h"
#include "qor/base/unique_fd.h"
#include "qor/companion/session.h"

namespace qor::companion {

struct RelayTimings {
  std::chrono::milliseconds dial_timeout{20000};
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds backoff_ceiling{30000};
  std::chrono::milliseconds keepalive{20000};
  std::chrono::milliseconds idle_limit{65000};
};

struct RelayConfig {
  std::string relay;  // as configured; "/desk" is appended when dialling
  std::string install;
  std::string token;  // sent in the greeting only; never logged
  RelayTimings timings;
  // PEM certificates trusted besides the system's roots (the tests' own authority).
  std::string extra_ca_pem;
};

struct RelayQueue;  // the task's command queue (relay_client.cpp)

// A sending end of the command queue. Copies share one end; when the last copy is gone the
// queue closes, and the task ends as if stopped. Sending never blocks.
class RelaySender {
 public:
  RelaySender() = default;
  explicit RelaySender(std::shared_ptr<RelayQueue> queue);
  // False once the queue has closed (the task has ended).
  bool send(RelayCommand command) const;

 private:
  struct End;
  std::shared_ptr<End> end_;
};

// Tells when the relay thread has ended (and let go of the device file's lock).
class RelayFinish {
 public:
  virtual ~RelayFinish() = default;
  virtual void wait() = 0;
  virtual bool done() = 0;
};

struct RelayThread {
  RelaySender commands;
  std::shared_ptr<RelayFinish> finished;
};

// Starts the thread. `lock` (the device file's lock) is held by the thread for its life, so no
// second relay client works on the same file. Fails with "the OS refused a thread for the
// companion: " and the reason, or "could not start the companion runtime: " and the reason.
base::Outcome<RelayThread> start_relay_thread(RelayConfig config,
                                              std::shared_ptr<RelayShared> shared,
                                              RelayEventSink sink, base::UniqueFd lock);

}  // namespace qor::companion
