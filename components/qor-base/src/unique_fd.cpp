#include "qor/base/unique_fd.h"

#include <unistd.h>

namespace qor::base {

void UniqueFd::reset(int fd) noexcept {
  int old = std::exchange(fd_, fd);
  // Never retried on EINTR: on Linux the descriptor is released even then, and a retry could
  // close a descriptor another thread has just been given.
  if (old >= 0) ::close(old);
}

}  // namespace qor::base
