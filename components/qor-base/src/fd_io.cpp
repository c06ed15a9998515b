/*
 * Moves whole buffers through a file descriptor, looping over partial transfers, retrying
 * interrupted calls and waiting in poll when a non-blocking descriptor is not ready. Both
 * directions block until they finish or fail, and report failure as text.
 */
#include "qor/base/fd_io.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "qor/base/os_error.h"

namespace qor::base {

// Gives nullopt on success and the error text on failure; by then part of `bytes` may already be
// written.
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
    // A write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// `out` never grows past `max_bytes`, so the subtraction in the limit check cannot wrap. With a
// limit of 10 and 8 bytes held, a read of 3 is refused because 3 > 2.
std::optional<std::string> read_to_end(int fd, std::string* error, std::size_t max_bytes) {
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p {
          fd, POLLIN, 0
        };
        ::poll(&p, 1, -1);
        continue;
      }
      if (error) *error = os_error_text(errno);
      return std::nullopt;
    }
    if (n == 0) return out;
    // A file that grows while it is read stops at the limit too.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      if (error) *error = too_large_text(out.size() + static_cast<std::size_t>(n), max_bytes);
      return std::nullopt;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string too_large_text(std::uint64_t size, std::size_t max_bytes) {
  return "The file is too large to open (" + std::to_string(size) + " bytes, more than the " +
         std::to_string(max_bytes) + " a read takes).";
}

}  // namespace qor::base
