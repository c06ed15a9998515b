// settings_get and settings_set: the page's two settings commands, over the settings record's
// own functions.

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "settings/settings_state.h"

namespace qor::shell {
namespace {

// Answers with the JSON text the settings module wrote; the null returned here carries no
// settings.
nlohmann::json settings_get(Invocation& call) {
  SettingsState& state = call.state<SettingsState>("state");
  call.answer_json_text(settings_get_command(state));
  return nullptr;
}

// Hands the page's `settings` argument to the settings module and maps the outcome: null for ok,
// otherwise an error carrying the outcome's message.
nlohmann::json settings_set(Invocation& call) {
  auto settings = call.arg<nlohmann::json>("settings");
  SettingsState& state = call.state<SettingsState>("state");
  SettingsSetOutcome outcome = settings_set_command(state, settings);
  switch (outcome.status) {
    case SettingsSetOutcome::Status::ok:
      return nullptr;
    case SettingsSetOutcome::Status::invalid_settings:
      call.invalid_arg("settings", outcome.message);
    case SettingsSetOutcome::Status::save_failed:
      throw CommandError(outcome.message);
  }
  // The ok case returns and the save_failed case throws, so only a status outside the three listed
  // gets here.
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(settings_get, settings_get);
QOR_REGISTER_COMMAND(settings_set, settings_set);

}  // namespace qor::shell
