#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qor::base {

// Where a component reports to the page from its own threads (terminal sessions, agent sessions,
// the language-server manager): an event name and its JSON payload. The desktop program passes
// them on; tests record them. Copies share nothing mutable; call it from any thread, any number
// of times, and rely on nothing it does.
using EventSink = std::function<void(std::string name, nlohmann::json payload)>;

}  // namespace qor::base
