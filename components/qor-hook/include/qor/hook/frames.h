#pragma once

// The line protocol of one hook connection: the frames a client sends (hello, request) and the
// ones the server writes before the greeting, the welcome and its refusals. Answers and events
// after the greeting are the desk's (qor/desk/routing.h, hook_frame_text).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qor::hook {

// What a hello says the program is. `name` is kept as received (untrimmed); `exe_hash` too.
struct AppIdent {
  std::string name;
  std::string exe_hash;
  bool operator==(const AppIdent&) const = default;
};

struct Hello {
  std::string secret;
  AppIdent app;
};

struct Request {
  std::optional<std::uint64_t> id;  // absent unless a whole number from 0 to 2^64-1
  std::string method;
  nlohmann::json params;  // always an object
};

using Frame = std::variant<Hello, Request>;

// One incoming line (its line end already removed) as a frame, or the error sentence.
std::variant<Frame, std::string> parse_frame(std::string_view line);

// Reads {"name","exeHash"} (other members ignored, none twice) or ["name","exeHash"].
std::optional<AppIdent> app_ident_from_json(const nlohmann::json& value);

// The name: not empty once trimmed, at most 80 Unicode scalar values untrimmed.
bool app_name_ok(std::string_view name);
// The hash: 1 to 128 ASCII hex digits, either case.
bool exe_hash_ok(std::string_view hash);
// The first 12 characters of a hash (all of it when shorter), as log lines show it.
std::string hash12(std::string_view hash);

// Whether `method` may be asked over the hook (compared byte for byte).
bool method_allowed(std::string_view method);

// {"error":message,"t":"error"}
std::string error_frame(std::string_view message);
// {"client":name,"features":["lookup","focus"],"protocol":1,"t":"hello"}
std::string welcome_frame(std::string_view client);
// The answer to a request whose method is not on the list.
std::string refused_method_frame(std::uint64_t id, std::string_view method);

inline constexpr std::string_view kBadHello = "bad-hello";
inline constexpr std::string_view kNotAllowed = "not-allowed";

}  // namespace qor::hook
