#if __has_include("qor/agent/event_sink.h")

#include "agent/agent_log_event.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/app_log.h"
#include "core/events.h"

namespace qor::shell {
namespace {

// The log knows three levels; an agent's "warning" is a warning and its "debug" or "trace" is
// ordinary information.
LogLevel level_of(const nlohmann::json& payload) {
  auto level = payload.find("level");
  if (level == payload.end() || !level->is_string()) return LogLevel::info;
  const std::string& text = level->get_ref<const std::string&>();
  if (text == "error") return LogLevel::error;
  if (text == "warn" || text == "warning") return LogLevel::warn;
  return LogLevel::info;
}

}  // namespace

void agent_log_event(std::string_view name, const nlohmann::json& payload) {
  if (name == "agent:log") {
    std::string message;
    if (payload.is_object()) {
      auto found = payload.find("message");
      if (found != payload.end() && found->is_string()) message = found->get<std::string>();
    }
    app_log("agent", payload.is_object() ? level_of(payload) : LogLevel::info, message);
  }
  emit_or_log(name, payload);
}

agent::EventSink agent_log_event_sink() {
  return [](std::string name, nlohmann::json payload) { agent_log_event(name, payload); };
}

}  // namespace qor::shell

#endif
