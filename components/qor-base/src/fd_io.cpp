#include "qor/base/fd_io.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "qor/base/os_error.h"

namespace qor::base {

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  if (fd < 0) return os_error_text(EBADF);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A non-blocking descriptor (one an asynchronous writer shares): wait until it drains.
        struct pollfd p {
          fd, POLLOUT, 0
        };
        ::poll(&p, 1, -1);
        continue;
      }
      return os_error_text(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> read_to_end(int fd, std::string* error) {
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = os_error_text(errno);
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace qor::base
