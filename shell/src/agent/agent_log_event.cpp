#include "agent/agent_log_event.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/app_log.h"
#include "core/events.h"

namespace qor::shell {
namespace {

// The agent's own level text goes to the log as it stands ("debug" and "trace" included).
LogLevel level_of(const nlohmann::json& payload) {
  std::optional<std::string> level = payload_text(payload, "level");
  return level ? LogLevel::named(*level) : LogLevel::info;
}

}  // namespace

void agent_log_event(std::string_view name, const nlohmann::json& payload) {
  if (name == "agent:log") {
    app_log("agent", level_of(payload), payload_text(payload, "message").value_or(""));
  }
  emit_or_log(name, payload);
}

base::EventSink agent_log_event_sink() {
  return [](std::string name, nlohmann::json payload) { agent_log_event(name, payload); };
}

}  // namespace qor::shell
