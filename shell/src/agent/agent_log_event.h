#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "qor/base/event_sink.h"

namespace qor::shell {

// Where the agent supervisor reports: an agent:log event is first written to the log (category
// "agent", the payload's level and message), then every event goes to the page unchanged.
void agent_log_event(std::string_view name, const nlohmann::json& payload);

// agent_log_event as the supervisor's event sink.
base::EventSink agent_log_event_sink();

}  // namespace qor::shell
