/*
 * Decides from the text alone, without a lookup, whether a host is loopback: localhost or a name
 * under it, ::1, or a dotted name starting with 127.
 */
#include "qor/base/net_host.h"

#include <string>

#include "qor/base/text_case.h"

namespace qor::base {

bool is_loopback_host(std::string_view name) {
  std::string host = ascii_lower(name);
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]" || host == "::1") {
    return true;
  }
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace qor::base
