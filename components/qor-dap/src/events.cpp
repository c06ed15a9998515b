/*
 * Turns adapter events into the page's own by a table lookup: the matching row names the body
 * members to copy, and the session id is added. Events without a row give nothing. A separate
 * builder makes the closing event for a reader that has ended.
 */
#include "qor/dap/events.h"

#include <array>
#include <initializer_list>

namespace qor::dap {
namespace {

struct EventRow {
  std::string_view adapter_event;
  const char* page_event;
  std::initializer_list<const char*> keys;
};

const std::array<EventRow, 6> kEvents = {{
    {"initialized", "dap:initialized", {}},
    {"stopped", "dap:stopped", {"reason", "threadId", "allThreadsStopped", "description"}},
    {"continued", "dap:continued", {"threadId"}},
    {"output", "dap:output", {"category", "output"}},
    {"breakpoint", "dap:breakpoints", {"breakpoint"}},
    {"terminated", "dap:terminated", {"exitCode"}},
}};

}  // namespace

std::optional<DapPageEvent> dap_page_event(const std::string& session_id, std::string_view event,
                                           const nlohmann::json& body) {
  // "exited" carries the debuggee's exit code, which the page shows as the end of the session.
  std::string_view looked_up = event == "exited" ? std::string_view("terminated") : event;
  for (const EventRow& row : kEvents) {
    if (row.adapter_event != looked_up) continue;
    nlohmann::json payload = {{"sessionId", session_id}};
    for (const char* key : row.keys) {
      // A member the body lacks is still sent, as null: a "stopped" body with just reason and
      // threadId gives null for allThreadsStopped and description.
      nlohmann::json value = nullptr;
      if (body.is_object()) {
        auto found = body.find(key);
        if (found != body.end()) value = *found;
      }
      payload[key] = std::move(value);
    }
    return DapPageEvent{row.page_event, std::move(payload)};
  }
  return std::nullopt;
}

// Carries no exitCode key at all, whereas the table's terminated row has one even if null.
DapPageEvent dap_reader_ended_event(const std::string& session_id) {
  return {"dap:terminated", {{"sessionId", session_id}}};
}

}  // namespace qor::dap
