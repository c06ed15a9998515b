#include "core/navigation.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qor::shell {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

bool is_page_uri(std::string_view uri) {
  if (!starts_with_ci(uri, kPageOrigin)) return false;
  // "qor://localhost.evil" or "qor://localhost:1@x" are other places.
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

NavigationVerdict navigation_verdict(std::string_view uri) {
  if (is_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    return NavigationVerdict::allow;
  }
  if (starts_with_ci(uri, "https://") || starts_with_ci(uri, "http://")) {
    return NavigationVerdict::open_outside;
  }
  return NavigationVerdict::refuse;
}

}  // namespace qor::shell
