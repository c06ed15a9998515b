/*
 * Converts the list of allowed tools to and from JSON. Both reading entry points lead to
 * read_hook_settings, which calls read_allowed_app for each element, while the base record reader
 * turns keys into positions in the tables below. write_allowed_apps serves both the whole section
 * and the bare array.
 */
#include "settings/hook_settings.h"

#include <array>
#include <nlohmann/json.hpp>

#include "qor/base/json_writer.h"

namespace qor::shell {
namespace {

// A key's position is the number read_allowed_app switches on, so reordering the keys means
// changing its cases too.
constexpr std::array<std::string_view, 5> kAllowedAppKeys = {"name", "exeHash", "allowedAt",
                                                             "script", "scriptHash"};
// Bits 0 and 1 are set, which makes name and exeHash the required keys.
const base::JsonRecordShape kAllowedAppShape{"AllowedApp", kAllowedAppKeys, 0b011};

constexpr std::array<std::string_view, 1> kHookKeys = {"allowedApps"};
const base::JsonRecordShape kHookShape{"HookSettings", kHookKeys, 0};

}  // namespace

AllowedApp read_allowed_app(base::JsonIn& in) {
  AllowedApp app;
  base::read_record(in, kAllowedAppShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        app.name = in.read_string();
        break;
      case 1:
        app.exe_hash = in.read_string();
        break;
      case 2:
        app.allowed_at = in.read_u64();
        break;
      case 3:
        app.script = in.read_string();
        break;
      default:
        app.script_hash = in.read_string();
        break;
    }
  });
  return app;
}

HookSettings read_hook_settings(base::JsonIn& in) {
  HookSettings hook;
  // There is a single key, so the field number isn't needed.
  base::read_record(in, kHookShape, [&](std::size_t) {
    in.begin_array("a sequence");
    while (in.next_element()) hook.allowed_apps.push_back(read_allowed_app(in));
  });
  return hook;
}

base::JsonResult<HookSettings> hook_settings_from_str(std::string_view text) {
  return base::json_from_text(text, read_hook_settings);
}

base::JsonResult<HookSettings> hook_settings_from_value(const nlohmann::json& value) {
  return base::json_from_value(value, read_hook_settings);
}

void write_allowed_apps(base::JsonWriter& writer, const std::vector<AllowedApp>& apps) {
  writer.begin_array();
  for (const AllowedApp& app : apps) {
    writer.begin_object()
        .key("name")
        .string(app.name)
        .key("exeHash")
        .string(app.exe_hash)
        .key("allowedAt")
        .number(app.allowed_at);
    // Both keys depend on `script` alone: a hash without a script is not written.
    if (!app.script.empty()) {
      writer.key("script").string(app.script).key("scriptHash").string(app.script_hash);
    }
    writer.end_object();
  }
  writer.end_array();
}

void write_hook_settings(base::JsonWriter& writer, const HookSettings& hook) {
  writer.begin_object().key("allowedApps");
  write_allowed_apps(writer, hook.allowed_apps);
  writer.end_object();
}

std::string allowed_apps_to_json(const std::vector<AllowedApp>& apps) {
  base::JsonWriter writer;
  write_allowed_apps(writer, apps);
  return std::move(writer).take();
}

}  // namespace qor::shell
