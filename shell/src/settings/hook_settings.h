#pragma once

// The hook section of the settings: the outside tools the user allowed on the hook socket.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/json_reader.h"

namespace qor::base {
class JsonWriter;
}

namespace qor::shell {

// One outside tool the user allowed. Two entries name the same tool when both `name` and
// `exe_hash` are equal (for a script, the hash covers the script too).
struct AllowedApp {
  std::string name;
  std::string exe_hash;          // key exeHash
  std::uint64_t allowed_at = 0;  // key allowedAt: Unix milliseconds of the user's consent
  // Keys script and scriptHash, for a program run by an interpreter: the script file the user
  // allowed and its hash, as the question showed them. Written only when there is a script.
  std::string script;
  std::string script_hash;

  bool operator==(const AllowedApp&) const = default;
  bool same_tool(const AllowedApp& other) const {
    return name == other.name && exe_hash == other.exe_hash;
  }
};

struct HookSettings {
  std::vector<AllowedApp> allowed_apps;  // key allowedApps

  bool operator==(const HookSettings&) const = default;
};

// Readers of the shared record rules: `hook` is an object (or the array form whose one value is
// the list), `allowedApps` a sequence of AllowedApp objects or arrays; name and exeHash are
// required, allowedAt absent reads as 0.
AllowedApp read_allowed_app(base::JsonIn& in);
HookSettings read_hook_settings(base::JsonIn& in);
base::JsonResult<HookSettings> hook_settings_from_str(std::string_view text);
base::JsonResult<HookSettings> hook_settings_from_value(const nlohmann::json& value);

// {"allowedApps":[...]} with each entry's members in the order name, exeHash, allowedAt, then
// script and scriptHash when there is a script.
void write_hook_settings(base::JsonWriter& writer, const HookSettings& hook);
void write_allowed_apps(base::JsonWriter& writer, const std::vector<AllowedApp>& apps);
// The compact JSON array of the entries ("[]" for none).
std::string allowed_apps_to_json(const std::vector<AllowedApp>& apps);

}  // namespace qor::shell
