/*
 * Turns a line of JSON from a client into a typed frame and builds the JSON replies. parse_frame
 * chooses by the "t" member: a hello needs a secret and an app identity that passes the shape,
 * duplicate, name and hash checks in that order, while a request needs a method and may carry an
 * id and params. The result is either a Frame or a message saying what was wrong. parse_frame
 * doesn't consult method_allowed, so a parsed request may name a method outside the list;
 * refused_method_frame builds the reply for that case. Nothing is remembered between calls.
 */
#include "qor/hook/frames.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "qor/base/json_reader.h"
#include "qor/base/utf8.h"
#include "qor/desk/frames.h"
#include "qor/desk/routing.h"

namespace qor::hook {

using nlohmann::json;

namespace {

constexpr std::size_t kNameMax = 80;
constexpr std::size_t kHashMax = 128;

constexpr std::array<std::string_view, 13> kMethods = {
    "desk.hello",   "projects.list", "projects.lookup", "projects.open", "agent.conversations",
    "agent.open",   "agent.new",     "agent.prompt",    "agent.rename",  "agent.export",
    "agent.cancel", "agent.catalog", "desk.focus"};

// Whether the object under the top-level key "app" names a member twice. The generic value keeps
// only one of them, so the raw text is walked once more with a key callback.
bool app_has_duplicate_member(std::string_view line) {
  std::vector<std::set<std::string>> keys;  // one set per open object
  std::vector<bool> in_app;                 // whether that object is the top-level "app"
  std::string last_top_key;
  bool duplicate = false;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // The depth is 0 for the outermost object and 1 for a value directly inside it, so an
        // "app" nested deeper is not marked. Objects inside the app object get false too, and
        // their repeated keys are not counted.
        in_app.push_back(depth == 1 && last_top_key == "app");
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        keys.pop_back();
        in_app.pop_back();
        break;
      case json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        if (depth == 1) last_top_key = key;
        // insert reports false for a key already in the set. With {"app":{"name":"a","name":"b"}}
        // the second "name" sets the flag, which then stays set.
        if (!keys.empty() && in_app.back() && !keys.back().insert(key).second) duplicate = true;
        break;
      }
      default:
        break;
    }
    // Returning true keeps the parser from discarding the element.
    return true;
  };
  json ignored = json::parse(line, callback, false);
  (void)ignored;
  return duplicate;
}

std::optional<std::uint64_t> whole_id(const json& value) {
  // is_number_integer is also true for unsigned values, so this test must come first. Otherwise an
  // id above 2^63-1 would be read as a negative int64 and dropped.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    // Accepts ids written as floating point when they are whole: 7.0 gives 7, while 7.5 and -1.0
    // give nothing. The range test must come before the cast, which is undefined for values that
    // don't fit.
    double v = value.get<double>();
    // 2^64 itself is out of range; every double below it that is whole converts exactly.
    if (std::isfinite(v) && v >= 0 && v < 18446744073709551616.0 && std::floor(v) == v) {
      return static_cast<std::uint64_t>(v);
    }
  }
  return std::nullopt;
}

}  // namespace

// Accepts two shapes, the pair ["name", "hash"] and an object with "name" and "exeHash". The pair
// must have exactly two strings, whereas extra object members are ignored. Only the shape is
// checked here, not the contents.
std::optional<AppIdent> app_ident_from_json(const json& value) {
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
    return AppIdent{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  auto hash = value.find("exeHash");
  if (name == value.end() || hash == value.end() || !name->is_string() || !hash->is_string()) {
    return std::nullopt;
  }
  return AppIdent{name->get<std::string>(), hash->get<std::string>()};
}

bool app_name_ok(std::string_view name) {
  // Emptiness is judged after trimming, but the length includes surrounding spaces. The limit
  // counts Unicode scalars, not bytes, so 80 two-byte letters (160 bytes) still pass.
  return !base::utf8_trim(name).empty() && base::utf8_scalar_count(name) <= kNameMax;
}

bool exe_hash_ok(std::string_view hash) {
  // Any length from 1 to 128 digits passes, in either case, so a valid hash need not be a full
  // SHA-256.
  if (hash.empty() || hash.size() > kHashMax) return false;
  for (char c : hash) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// substr stops at the end of the text, so a hash shorter than 12 characters is returned whole.
std::string hash12(std::string_view hash) { return std::string(hash.substr(0, 12)); }

bool method_allowed(std::string_view method) {
  for (auto allowed : kMethods) {
    if (allowed == method) return true;
  }
  return false;
}

std::variant<Frame, std::string> parse_frame(std::string_view line) {
  std::string_view trimmed = base::utf8_trim(line);
  auto parsed = base::json_parse(trimmed);
  if (!parsed) return "not JSON: " + parsed.error();
  const json& value = *parsed;
  if (!value.is_object()) return std::string("a frame needs a type");
  auto t = value.find("t");
  if (t == value.end() || !t->is_string()) return std::string("a frame needs a type");
  const std::string& kind = t->get_ref<const std::string&>();
  if (kind == "hello") {
    auto secret = value.find("secret");
    if (secret == value.end() || !secret->is_string()) return std::string("hello without a secret");
    auto app = value.find("app");
    if (app == value.end()) return std::string("hello without an app");
    auto ident = app_ident_from_json(*app);
    // The duplicate check gets the same trimmed text that was parsed above. It runs only for the
    // object shape, since the pair has no member names to repeat.
    if (!ident || (app->is_object() && app_has_duplicate_member(trimmed))) {
      return std::string("app needs name and exeHash");
    }
    if (!app_name_ok(ident->name)) return std::string("the app name is empty or too long");
    if (!exe_hash_ok(ident->exe_hash)) return std::string("exeHash must be hex");
    return Frame(Hello{secret->get<std::string>(), std::move(*ident)});
  }
  if (kind == "request") {
    auto method = value.find("method");
    if (method == value.end() || !method->is_string()) {
      return std::string("request without a method");
    }
    Request request;
    request.method = method->get<std::string>();
    // An id that whole_id rejects, such as "a" or -1, doesn't fail the frame; it is stored as no
    // id, just as if it were absent.
    if (auto id = value.find("id"); id != value.end()) request.id = whole_id(*id);
    auto params = value.find("params");
    // Missing and null params both become an empty object, so code using the request can rely on
    // params being an object.
    if (params == value.end() || params->is_null()) {
      request.params = json::object();
    } else if (params->is_object()) {
      request.params = *params;
    } else {
      return std::string("params must be an object");
    }
    return Frame(std::move(request));
  }
  return "unknown frame type: " + kind;
}

std::string error_frame(std::string_view message) {
  return desk::compact_json({{"error", std::string(message)}, {"t", "error"}});
}

std::string welcome_frame(std::string_view client) {
  // The protocol number and feature list also appear in hook_file_text; changing only one of them
  // makes the greeting and the file disagree.
  return desk::compact_json({{"client", std::string(client)},
                             {"features", {"lookup", "focus"}},
                             {"protocol", 1},
                             {"t", "hello"}});
}

std::string refused_method_frame(std::uint64_t id, std::string_view method) {
  std::string error =
      "not-allowed: " + std::string(method) + " is not available over the local hook";
  return *desk::hook_frame_text(desk::PeerMessage::failure(id, std::move(error)));
}

}  // namespace qor::hook
