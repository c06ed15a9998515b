#pragma once

#include <string_view>

namespace qor::shell {

enum class NavigationVerdict {
  allow,         // our own page (or an empty frame)
  open_outside,  // an http/https link: the system browser shows it, the main view stays
  refuse,        // anything else: nothing happens
};

// What the main view does with a navigation to `uri`: it never leaves qor://localhost.
NavigationVerdict navigation_verdict(std::string_view uri);

inline constexpr std::string_view kPageOrigin = "qor://localhost";

// True for a URI on our own page's origin.
bool is_page_uri(std::string_view uri);

}  // namespace qor::shell
