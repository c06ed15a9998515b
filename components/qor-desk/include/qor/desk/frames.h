#pragma once

// The frames of a link after the handshake: one compact JSON object per line, tagged by "t".
// Readers are lenient: a member of the wrong type counts as missing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "qor/desk/window_info.h"

namespace qor::desk {

// Compact JSON text; text that is not valid UTF-8 is replaced rather than thrown.
std::string compact_json(const nlohmann::json& value);

// A line that is a JSON object with a string "t"; nothing for anything else (ignored by readers).
std::optional<nlohmann::json> parse_frame(std::string_view line);

// The string member `key` of an object; nothing when value is no object or the member no string.
std::optional<std::string> json_string_field(const nlohmann::json& value, std::string_view key);
// A member that is a non-negative integer fitting 64 bits.
std::optional<std::uint64_t> json_u64_field(const nlohmann::json& value, std::string_view key);

struct CallFrame {
  std::uint64_t n = 0;
  std::string op;
  nlohmann::json args;
};
// "n" (0 when missing or unusable), "op" (empty), "args" (null).
CallFrame read_call(const nlohmann::json& frame);

struct EventFrame {
  std::string name;
  nlohmann::json payload;
};
// Nothing when the name is missing, not a string or empty.
std::optional<EventFrame> read_event(const nlohmann::json& frame);

struct RespondFrame {
  std::string device;
  std::uint64_t id = 0;
  nlohmann::json result;
  std::optional<std::string> error;
};
// Nothing without a non-negative integer "id".
std::optional<RespondFrame> read_respond(const nlohmann::json& frame);

struct PushFrame {
  std::string method;
  nlohmann::json payload;
  std::optional<std::string> device;
};
PushFrame read_push(const nlohmann::json& frame);

// The record of an "info" frame, with its id replaced by the link's label.
std::optional<WindowInfo> read_info(const nlohmann::json& frame, const std::string& label);

std::string call_frame_text(std::uint64_t n, std::string_view op, const nlohmann::json& args);
std::string event_frame_text(std::string_view name, const nlohmann::json& payload);
std::string info_frame_text(const WindowInfo& info);
std::string push_frame_text(std::string_view method, const nlohmann::json& payload,
                            const std::optional<std::string>& device);
std::string respond_frame_text(const std::optional<std::string>& device, std::uint64_t id,
                               const nlohmann::json& result,
                               const std::optional<std::string>& error);
// {"device", "id" (or null), "method", "params"}: the routed request as a page receives it.
nlohmann::json routed_request(std::string_view from, std::optional<std::uint64_t> id,
                              std::string_view method, const nlohmann::json& params);
std::string request_frame_text(const nlohmann::json& routed);

}  // namespace qor::desk
