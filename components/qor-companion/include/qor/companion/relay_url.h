#pragma once

// The relay address as the desk dials it.

#include <optional>
#include <string>
#include <string_view>

namespace qor::companion {

struct RelayUrl {
  bool tls = false;
  std::string host;    // without brackets for an IPv6 literal
  std::string port;    // the written port, else 443 or 80
  std::string target;  // the path (and query), "/" when empty
  std::string host_header;
};

// `relay` with every trailing "/" removed and "/desk" appended.
std::string desk_address(std::string_view relay);

// The parts of a ws or wss address; the reason it cannot be dialled otherwise.
std::optional<RelayUrl> parse_relay_url(std::string_view address, std::string* error);

// Whether `host` names this computer: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

}  // namespace qor::companion
