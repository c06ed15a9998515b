#pragma once

// Where the pane may go: the Copilot web app's address, the one host navigation may reach, and
// the sign-in hosts the page passes through. Test runs (--automation only) point the pane at a
// stand-in on the loopback interface instead.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"

namespace qor::copilot {

inline constexpr std::string_view kCopilotAppAddress = "https://m365.cloud.microsoft/chat";
inline constexpr std::string_view kCopilotUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0";

struct PaneAddresses {
  std::string start;                      // the address the pane opens on
  std::string scheme;                     // the start address's scheme, lower case
  std::string host;                       // the only host navigation may reach
  std::vector<std::string> signin_hosts;  // hosts of the sign-in pages
};

// The built-in addresses, or with `automation` the overrides (QOR_COPILOT_URL replaces the
// address and so the allowed host; QOR_COPILOT_SIGNIN_HOSTS, comma-separated, the sign-in
// hosts). Overrides given without `automation` are ignored. An override that is not an absolute
// address with a host fails with a sentence naming it.
base::Outcome<PaneAddresses> pane_addresses(bool automation, const char* url_override,
                                            const char* signin_override);

// The bridge as the pane installs it: `bridge` with the app's host and the sign-in hosts written
// into its marked constant, so its sign-in test knows where it is. A bridge without the marker is
// answered unchanged.
std::string bridge_with_hosts(std::string_view bridge, const PaneAddresses& pane);

// The address to load for a navigation to `text`: the parser's serialisation, so the host that
// was checked is the host that is loaded. Refused unless it parses ("not a URL: " and why), its
// scheme is the start address's and its host is the allowed host; refused too when it holds
// what the engine's parser could read as another host (a backslash, white space or a control
// character) or a user name.
base::Outcome<std::string> navigation_address(const PaneAddresses& pane, std::string_view text);

// Whether the pane's own document may go to `uri`, the address the engine is about to request
// (a load, a link, a script's move, a redirect): the start address itself, an address of the app's
// scheme and host, or an https address of a sign-in host or a host below one.
bool pane_may_show(const PaneAddresses& pane, std::string_view uri);

// Nothing when `current`, the address the pane's document shows, is on the app's scheme and host;
// else the sentence that refuses to hand the page anything.
std::optional<std::string> foreign_page_refusal(const PaneAddresses& pane,
                                                std::string_view current);

}  // namespace qor::copilot
