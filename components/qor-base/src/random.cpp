#include "qor/base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "qor/base/hex.h"

namespace qor::base {

// The kernel's source directly, not OpenSSL's generator: the window takes its bridge key and
// window id before anything else runs, and the first RAND_bytes loads OpenSSL's configuration,
// providers and generator, several megabytes of library touched for a few bytes the kernel hands
// out itself (OpenSSL seeds from the same source).
std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::fputs("fatal: the secure random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

std::string random_hex(std::size_t count) { return hex_lower(random_bytes(count)); }

std::string uuid_v4() {
  std::string bytes = random_bytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = hex_lower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace qor::base
