/*
 * Accepts a test address only for an automated run and only on this machine with a port from 1 to
 * 65535; everything else yields empty text.
 */
#include "core/test_seams.h"

#include <string_view>

namespace qor::shell {

std::string anthropic_test_url(bool automation, const char* value) {
  if (!automation || value == nullptr) return {};
  std::string_view url = value;
  if (url.ends_with('/')) url.remove_suffix(1);
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(host)) continue;
    std::string_view port = url.substr(host.size());
    // Five characters at most keep `number` below 100000, so it cannot overflow.
    if (port.empty() || port.size() > 5) return {};
    unsigned number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return {};
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 65535) return {};
    return std::string(url);
  }
  return {};
}

}  // namespace qor::shell
