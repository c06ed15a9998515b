// The settings spread: a change in one window reaches every other window's SettingsState and page.

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/events.h"
#include "core/runtime.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "qor/desk/frames.h"
#include "qor/desk/records.h"
#include "settings/settings_file.h"
#include "settings/settings_state.h"

namespace qor::shell {

// The reply is ignored and the call runs on the runtime, so whoever changed a setting does not
// wait for the desk host.
void desk_notify_settings_changed(App& app) {
  run_on_runtime([&app] { desk_call_host(app, "settings", nullptr, [](desk::Reply) {}); });
}

void desk_reload_settings(App& app) {
  // A file that cannot be opened, or text that does not parse, leaves the previous SettingsState
  // in place. The event goes out either way, so the page may be told without any value having
  // changed.
  std::ifstream in(settings_file_path(), std::ios::binary);
  if (in) {
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    auto parsed = settings_from_str(desk::strip_byte_order_marks(text), *user_credential_codec());
    auto* state = app.states.find<SettingsState>();
    if (parsed && state != nullptr) state->replace(std::move(*parsed));
  }
  emit_or_log("desk:settings-changed", nullptr);
}

void desk_broadcast_settings(App& app, DeskHost& host, const std::string& from) {
  // A change that came from this window is not read back from the file.
  if (from != desk_own_label(app)) desk_reload_settings(app);
  std::string frame = desk::event_frame_text("desk:settings-changed", nullptr);
  for (const auto& [label, link] : host.registry.links()) {
    if (label != from) link->send(frame);
  }
}

}  // namespace qor::shell
