#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qor::agent {

// Where agent sessions report to the page: an event name and its JSON payload. The desktop
// program passes them on unchanged; tests record them. Called from any thread; callers rely on
// nothing it does.
using EventSink = std::function<void(std::string name, nlohmann::json payload)>;

}  // namespace qor::agent
