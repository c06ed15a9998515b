#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/event_sink.h"

namespace qor::shell {

// Sends the event to the main page. A failed send is logged once under "ipc" at level error as
// "event 'NAME' was not emitted: " + the reason; the caller is never told.
void emit_or_log(std::string_view name, const nlohmann::json& payload);

// The text of the payload's member `key`: nothing unless the payload is an object and the member
// a string. For sinks that read an event before sending it on.
std::optional<std::string> payload_text(const nlohmann::json& payload, const char* key);

// The general sink: every event to emit_or_log unchanged.
base::EventSink emit_sink();
// The language-server manager's sink: logs every lsp:status under "lsp" before sending it.
base::EventSink lsp_event_sink();

// The delivery path the window layer installs: gets the event name and the payload's JSON text,
// gives the failure text or nothing. Before one is installed every send fails with
// "the window is not open". Gives the previous emitter, which has returned from every send it was
// given, and gets no more, by the time this returns (what it captured may then be freed).
using EventEmitter =
    std::function<std::optional<std::string>(std::string_view name, const std::string& json)>;
EventEmitter set_event_emitter(EventEmitter emitter);

// Sends through the installed emitter without logging a failure (for qor:log itself and for
// events whose failure is ignored, like window:close-requested). Gives the failure text.
std::optional<std::string> emit_event(std::string_view name, const nlohmann::json& payload);

// Routes app_log records to the page as qor:log {category, level, message, ts} (and, with the
// environment variable QOR_LOG_STDERR set, to standard error as well); a record that
// cannot be sent is dropped silently, so a broken channel can never loop.
void install_page_log_sink();

}  // namespace qor::shell
