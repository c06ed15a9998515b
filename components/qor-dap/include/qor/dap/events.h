#pragma once

// How an adapter's events reach the page: each known event becomes one dap:* event whose payload
// holds the session id and the listed keys of the event's body (null when the body lacks them).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qor::dap {

struct DapPageEvent {
  std::string name;
  nlohmann::json payload;
};

// The page event for the adapter event `event` with `body`; nothing for an event the page does
// not hear about.
std::optional<DapPageEvent> dap_page_event(const std::string& session_id, std::string_view event,
                                           const nlohmann::json& body);

// The last event of every adapter: its output has ended. The payload has no "exitCode".
DapPageEvent dap_reader_ended_event(const std::string& session_id);

}  // namespace qor::dap
