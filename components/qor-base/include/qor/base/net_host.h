#pragma once

#include <string_view>

namespace qor::base {

// Whether a URL's host names this machine's loopback: "localhost" and its subdomains, "::1" (with
// or without brackets), or a dotted 127.x.y.z. Plain http and proxy-free requests are allowed to
// such a host only.
bool is_loopback_host(std::string_view host);

}  // namespace qor::base
