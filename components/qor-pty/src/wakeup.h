#pragma once

#include "qor/base/unique_fd.h"

namespace qor::pty {

// A one-way signal that a thread blocked on the console can wait for next to its descriptor: once
// raised it stays raised. Safe to raise from any thread.
class Wakeup {
 public:
  Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void raise();
  bool raised() const;
  // The descriptor that becomes readable when raised (for poll).
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

}  // namespace qor::pty
