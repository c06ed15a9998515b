/*
 * Turns JSON frames of the link into typed values and back, one compact text per frame, told apart
 * by the string member "t". A received line goes through parse_frame first, and the matching read
 * function then picks out its fields. The readers are lenient: a missing or wrongly typed optional
 * field becomes an empty string, null or nothing, while a field the frame is useless without makes
 * the whole read return nothing. The writers share compact_json, so their output has sorted keys
 * and no layout whitespace.
 */
#include "qor/desk/frames.h"

namespace qor::desk {
namespace {

// An absent key and an explicit null look the same to the caller; both come back as JSON null.
nlohmann::json member_or_null(const nlohmann::json& frame, std::string_view key) {
  auto it = frame.find(key);
  return it == frame.end() ? nlohmann::json() : *it;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
  // Indent -1 keeps the text on one line, and line feeds inside strings are escaped, so a frame
  // never contains a raw one. The replace handler puts U+FFFD in place of invalid UTF-8, where the
  // default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parse_frame(std::string_view line) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next test like an array would.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto t = value.find("t");
  if (t == value.end() || !t->is_string()) return std::nullopt;
  return value;
}

std::optional<std::string> json_string_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> json_u64_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  // Parsed non-negative integers are stored unsigned, but values built in code from a signed int
  // are not, so both forms are accepted. A signed 5 gives 5, while -1, 1.5 and "1" give nothing.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

CallFrame read_call(const nlohmann::json& frame) {
  // A call without a usable n is still returned, with n as 0 and op as an empty string; the caller
  // has to deal with an unknown op.
  return {json_u64_field(frame, "n").value_or(0), json_string_field(frame, "op").value_or(""),
          member_or_null(frame, "args")};
}

std::optional<EventFrame> read_event(const nlohmann::json& frame) {
  auto name = json_string_field(frame, "name");
  if (!name || name->empty()) return std::nullopt;
  return EventFrame{*name, member_or_null(frame, "payload")};
}

std::optional<RespondFrame> read_respond(const nlohmann::json& frame) {
  auto id = json_u64_field(frame, "id");
  // The id is what ties the answer to its request, so without it the frame is dropped. A null
  // device, as respond_frame_text writes for none, reads back as an empty string, and a non-string
  // error counts as no error.
  if (!id) return std::nullopt;
  return RespondFrame{json_string_field(frame, "device").value_or(""), *id,
                      member_or_null(frame, "result"), json_string_field(frame, "error")};
}

PushFrame read_push(const nlohmann::json& frame) {
  return {json_string_field(frame, "method").value_or(""), member_or_null(frame, "payload"),
          json_string_field(frame, "device")};
}

std::optional<WindowInfo> read_info(const nlohmann::json& frame, const std::string& label) {
  auto info = read_window_info(member_or_null(frame, "info"));
  if (!info) return std::nullopt;
  // The label the caller knows the window by replaces whatever id the frame claims. The frame
  // still needs an id of its own, since the record is read and checked before this.
  info->id = label;
  return std::move(*info);
}

std::string call_frame_text(std::uint64_t n, std::string_view op, const nlohmann::json& args) {
  return compact_json({{"args", args}, {"n", n}, {"op", std::string(op)}, {"t", "call"}});
}

std::string event_frame_text(std::string_view name, const nlohmann::json& payload) {
  return compact_json({{"name", std::string(name)}, {"payload", payload}, {"t", "event"}});
}

std::string info_frame_text(const WindowInfo& info) {
  return compact_json({{"info", window_info_json(info)}, {"t", "info"}});
}

std::string push_frame_text(std::string_view method, const nlohmann::json& payload,
                            const std::optional<std::string>& device) {
  return compact_json({{"device", optional_text(device)},
                       {"method", std::string(method)},
                       {"payload", payload},
                       {"t", "push"}});
}

std::string respond_frame_text(const std::optional<std::string>& device, std::uint64_t id,
                               const nlohmann::json& result,
                               const std::optional<std::string>& error) {
  // Device and error are written as null rather than left out, so the frame has the same five keys
  // for success and failure.
  return compact_json({{"device", optional_text(device)},
                       {"error", optional_text(error)},
                       {"id", id},
                       {"result", result},
                       {"t", "respond"}});
}

nlohmann::json routed_request(std::string_view from, std::optional<std::uint64_t> id,
                              std::string_view method, const nlohmann::json& params) {
  return {{"device", std::string(from)},
          {"id", id ? nlohmann::json(*id) : nlohmann::json(nullptr)},
          {"method", std::string(method)},
          {"params", params}};
}

std::string request_frame_text(const nlohmann::json& routed) {
  // Works on a copy, so the caller's request value does not gain a "t" member.
  nlohmann::json frame = routed;
  frame["t"] = "request";
  return compact_json(frame);
}

}  // namespace qor::desk
