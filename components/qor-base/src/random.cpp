#include "qor/base/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "qor/base/hex.h"

namespace qor::base {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    std::fputs("fatal: the secure random source failed\n", stderr);
    std::abort();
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
