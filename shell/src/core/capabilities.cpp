/*
 * Decides whether a page may run a plugin command. The name is split into plugin and command, then
 * checked against the known plugins, the granted list, the window label and the page's origin; the
 * result is a refusal text, or nothing when granted.
 */
#include "core/capabilities.h"

#include <algorithm>
#include <array>

namespace qor::shell {
namespace {

constexpr std::array<std::string_view, 12> kPlugins = {"app",  "dialog",  "event",   "image",
                                                       "menu", "path",    "process", "resources",
                                                       "tray", "updater", "webview", "window"};

}  // namespace

std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Splits at the first bar: "plugin:window|close" gives "window" and "close". Both are views into
  // `name`, which must outlive them.
  return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::optional<std::string> plugin_call_refusal(std::string_view full_name,
                                               std::string_view window_label, bool local_content) {
  auto parsed = parse_plugin_command(full_name);
  if (!parsed) return "Command " + std::string(full_name) + " not allowed by ACL";
  if (std::find(kPlugins.begin(), kPlugins.end(), parsed->plugin) == kPlugins.end()) {
    return "plugin " + std::string(parsed->plugin) + " not found";
  }
  // Binary search needs kGrantedPluginCommands kept sorted; an entry out of order could be refused
  // although listed.
  bool listed = std::binary_search(std::begin(kGrantedPluginCommands),
                                   std::end(kGrantedPluginCommands), full_name);
  if (!listed || window_label != "main" || !local_content) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
  }
  return std::nullopt;
}

}  // namespace qor::shell
