#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "wakeup.h"

namespace qor::pty {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without it a session could neither be killed while writing nor end its reader.
  if (!fd_) {
    std::perror("[qor-pty] eventfd");
    std::abort();
  }
}

void Wakeup::raise() {
  const std::uint64_t one = 1;
  // Never read back, so the counter only grows and the descriptor stays readable.
  [[maybe_unused]] ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

bool Wakeup::raised() const {
  pollfd entry{fd_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace qor::pty
