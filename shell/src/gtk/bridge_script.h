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
// a failure reaches the page as the sentence itself, not wrapped in an Error.
std::string bridge_script(std::string_view key);

}  // namespace qor::shell::gtk
