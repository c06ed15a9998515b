#pragma once

#include <string_view>

namespace qor::shell {

enum class NavigationVerdict {
  allow,         // our own page (or an empty frame)
  open_outside,  // an http/https link: the system browser shows it, the main view stays
  refuse,        // anything else: nothing happens
};

// What the main view does with a navigation to `uri`: it never leaves qor://localhost, or the
// development server's page when `dev_server` (the page being worked on, asked for by hand).
NavigationVerdict navigation_verdict(std::string_view uri, bool dev_server = false);

inline constexpr std::string_view kPageOrigin = "qor://localhost";

// The page of a development build started with "--dev-server": Vite's server (app/), on the
// loopback interface only. The two names a browser may give that one server.
inline constexpr std::string_view kDevServerPage = "http://127.0.0.1:5173/";
inline constexpr std::string_view kDevServerOrigins[] = {"http://127.0.0.1:5173",
                                                         "http://localhost:5173"};

// True for a URI on our own page's origin.
bool is_page_uri(std::string_view uri);
// True for a URI on the development server's origin (exactly, the port included).
bool is_dev_server_uri(std::string_view uri);
// The page the main view may show and the bridge answers: our own, or, only when `dev_server`,
// the development server's.
bool is_own_page_uri(std::string_view uri, bool dev_server);

}  // namespace qor::shell
