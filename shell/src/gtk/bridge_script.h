#pragma once

#include <string>
#include <string_view>

namespace qor::shell::gtk {

// The name of the script message handler the bridge script posts to.
inline constexpr char kBridgeHandlerName[] = "qor";
// The page function events are delivered through: window.__QOR_DELIVER__(name, payload).
inline constexpr char kDeliverFunction[] = "__QOR_DELIVER__";

// The script injected at document start into the top frame only: defines
// window.__QOR__ = { invoke(cmd, args) -> Promise, listen(event, handler) -> unlisten }.
// Answers come back as one text: "1" + JSON value (resolved) or "0" + JSON value (rejected), so
// a failure reaches the page as the sentence itself, not wrapped in an Error. A large answer comes
// as "2" + a name instead, and the script fetches its JSON from qor://localhost/reply/<name>.
// `anthropic_base_url`, when not empty, is exposed as window.__QOR__.anthropicBaseUrl; it must be
// a checked loopback address (anthropic_test_url), which holds no quote or backslash.
std::string bridge_script(std::string_view key, std::string_view anthropic_base_url = {});

}  // namespace qor::shell::gtk
