/*
 * Turns the configured relay address into the pieces a websocket dial needs, and tells whether a
 * host means this computer. RelayTask builds the address with desk_address, parses it at each
 * attempt, and refuses a plain connection unless is_loopback_host accepts the parsed host. No name
 * is looked up here.
 */
#include "qor/companion/relay_url.h"

#include <arpa/inet.h>

#include <cstring>

namespace qor::companion {
namespace {

// The prefix must be given in lower case, since only the text is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Trailing slashes go first, so "host" and "host//" both give "host/desk".
std::string desk_address(std::string_view relay) {
  while (!relay.empty() && relay.back() == '/') relay.remove_suffix(1);
  return std::string(relay) + "/desk";
}

// Accepts localhost in any case, 127.x.x.x and the IPv6 address ::1; any other name gives false,
// whatever it would resolve to.
bool is_loopback_host(std::string_view host) {
  std::string h(host);
  for (auto& c : h) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, 16) == 0;
  return false;
}

std::optional<RelayUrl> parse_relay_url(std::string_view address, std::string* error) {
  RelayUrl url;
  std::string_view rest;
  if (starts_with_nocase(address, "wss://")) {
    url.tls = true;
    rest = address.substr(6);
  } else if (starts_with_nocase(address, "ws://")) {
    rest = address.substr(5);
  } else {
    *error = "the address must begin with wss:// or ws://";
    return std::nullopt;
  }
  std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  url.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The slash goes in before the fragment is cut, so the target never ends up empty: "?a#b"
  // becomes "/?a#b" and then "/?a", while "#b" ends as "/".
  if (url.target.front() != '/') url.target.insert(0, "/");
  if (auto hash = url.target.find('#'); hash != std::string::npos) url.target.resize(hash);
  if (authority.find('@') != std::string_view::npos) {
    *error = "the address must not carry a user name";
    return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      *error = "the address has an unclosed IPv6 literal";
      return std::nullopt;
    }
    // "[::1]:8080" gives the host "::1" and the port "8080"; host_header keeps the brackets.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        *error = "the address has text after its IPv6 literal";
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    *error = "the address has no host";
    return std::nullopt;
  }
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      // Checked at each digit, so a long port cannot overflow value: "65536" fails as 6553 * 10 +
      // 6 passes the limit.
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
        *error = "the address has an unusable port";
        return std::nullopt;
      }
    }
  }
  url.host = std::string(host);
  url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);
  url.host_header = std::string(authority);
  return url;
}

}  // namespace qor::companion
