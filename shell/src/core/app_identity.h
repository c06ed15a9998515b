#pragma once

#include <string_view>

namespace qor::shell {

// The application's reverse-domain identifier: its identity towards the platform and the name of
// its folder under the user's configuration folder.
inline constexpr std::string_view kAppIdentifier = "com.scrivlet.desktop";
inline constexpr std::string_view kProductName = "Scrivlet";

}  // namespace qor::shell
