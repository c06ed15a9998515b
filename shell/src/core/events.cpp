/*
 * Sends named events with JSON payloads to whichever emitter is currently installed. emit_event
 * does the sending and returns a failure as text, emit_or_log adds the logging of that text, and
 * the two sinks wrap emit_or_log as callbacks. The log sink runs the other way, turning log
 * records into events, and so calls emit_event directly.
 */
#include "core/events.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/app_log.h"
#include "core/replaceable_callback.h"

namespace qor::shell {
namespace {

// Built on first use, so it is ready even for a caller that runs during static initialisation.
ReplaceableCallback<EventEmitter>& installed_emitter() {
  static ReplaceableCallback<EventEmitter> emitter;
  return emitter;
}

}  // namespace

std::optional<std::string> payload_text(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

EventEmitter set_event_emitter(EventEmitter emitter) {
  return installed_emitter().replace(std::move(emitter));
}

std::optional<std::string> emit_event(std::string_view name, const nlohmann::json& payload) {
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8; the sender gets a failure text instead of
    // an exception.
    text = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::string("the payload could not be written as JSON (") + e.what() + ")";
  }
  std::optional<std::string> failure;
  // The result of use tells a missing emitter apart from one that ran and reported a failure.
  const bool installed =
      installed_emitter().use([&](const EventEmitter& emit) { failure = emit(name, text); });
  if (!installed) return std::string("the window is not open");
  return failure;
}

void emit_or_log(std::string_view name, const nlohmann::json& payload) {
  if (auto failure = emit_event(name, payload)) {
    app_log("ipc", LogLevel::error,
            "event '" + std::string(name) + "' was not emitted: " + *failure);
  }
}

base::EventSink emit_sink() {
  return [](std::string name, nlohmann::json payload) { emit_or_log(name, payload); };
}

base::EventSink lsp_event_sink() {
  return [](std::string name, nlohmann::json payload) {
    if (name == "lsp:status") {
      auto state = payload_text(payload, "state");
      auto binary = payload_text(payload, "binary");
      auto detail = payload_text(payload, "detail");
      // Binary "server", state "exited" and detail "code 1" give "server: exited — code 1", logged
      // as a warning; a missing binary or state shows as "?", and a missing state logs at info.
      std::string message = binary.value_or("?") + ": " + state.value_or("?");
      if (detail) message += " \u2014 " + *detail;
      bool bad = state && (*state == "exited" || *state == "failed" || *state == "missing" ||
                           *state == "spawn_failed");
      app_log("lsp", bad ? LogLevel::warn : LogLevel::info, message);
    }
    emit_or_log(name, payload);
  };
}

void install_page_log_sink() {
  // QOR_LOG_STDERR copies every record to standard error too (benchmarks and debugging read it).
  static const bool copy_to_stderr = std::getenv("QOR_LOG_STDERR") != nullptr;
  set_log_sink(
      [](long long ts, std::string_view category, LogLevel level, std::string_view message) {
        if (copy_to_stderr) log_to_stderr(category, level, message);
        nlohmann::json record = {{"ts", ts < 0 ? 0 : ts},
                                 {"category", category},
                                 {"level", log_level_name(level)},
                                 {"message", message}};
        // A record that cannot be sent is dropped: logging its failure could loop.
        (void)emit_event("qor:log", record);
      });
}

}  // namespace qor::shell
