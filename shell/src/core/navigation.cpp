/*
 * Sorts a URI by comparing the start of its text, without parsing it. Both origin checks go
 * through on_origin, and navigation_verdict asks them first, so the development server's http
 * address is allowed before the general http rule would send it outside.
 */
#include "core/navigation.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qor::shell {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // std::tolower is undefined for negative values, so each char passes through unsigned char
  // first.
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The origin and then nothing, or a path, query or fragment: "qor://localhost.evil",
// "qor://localhost:1@x" or "http://127.0.0.1:51730" are other places.
bool on_origin(std::string_view uri, std::string_view origin) {
  if (!starts_with_ci(uri, origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool is_page_uri(std::string_view uri) { return on_origin(uri, kPageOrigin); }

bool is_dev_server_uri(std::string_view uri) {
  return std::any_of(std::begin(kDevServerOrigins), std::end(kDevServerOrigins),
                     [uri](std::string_view origin) { return on_origin(uri, origin); });
}

bool is_own_page_uri(std::string_view uri, bool dev_server) {
  return is_page_uri(uri) || (dev_server && is_dev_server_uri(uri));
}

NavigationVerdict navigation_verdict(std::string_view uri, bool dev_server) {
  // The two about: pages must match exactly, case included; "about:blank#x" falls through to
  // refuse.
  if (is_own_page_uri(uri, dev_server) || uri == "about:blank" || uri == "about:srcdoc") {
    return NavigationVerdict::allow;
  }
  if (starts_with_ci(uri, "https://") || starts_with_ci(uri, "http://")) {
    return NavigationVerdict::open_outside;
  }
  return NavigationVerdict::refuse;
}

}  // namespace qor::shell
