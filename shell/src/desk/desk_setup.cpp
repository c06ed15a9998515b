#include "core/setup.h"
#include "desk/desk.h"
#include "settings/settings_state.h"

namespace qor::shell {

void desk_fill_setup_seams(App& app, SetupSeams& seams) {
  seams.become_desk_host = [](App& a) { return desk_become_host_at_start(a); };
  seams.join_desk = [](App& a) { desk_start_run(a); };
  seams.take_reopen_folders = [](App&) { return desk_take_reopen_folders(); };
  // Read by the takeover, which starts the companion without looking at the start mode.
  desk_state(app).peers.companion_enabled = companion_enabled_setting;
  if (auto* settings = app.states.find<SettingsState>()) {
    settings->set_settings_changed_notifier([&app] { desk_notify_settings_changed(app); });
  }
}

}  // namespace qor::shell
