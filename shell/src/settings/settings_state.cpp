/*
 * Moves whole settings records between settings.json, the page and memory. Both commands do their
 * file work on a local record with the state's mutex free, then swap it in through replace(); the
 * notifier runs last, when clone() already gives the new record.
 */
#include "settings/settings_state.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "settings/settings_file.h"

namespace qor::shell {

Settings SettingsState::clone() const {
  std::lock_guard lock(mutex_);
  return settings_clone(settings_);
}

void SettingsState::replace(Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

void SettingsState::set_settings_changed_notifier(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

void SettingsState::notify_settings_changed() const {
  // Called through a copy, with the mutex free: a callback that calls clone() would otherwise
  // deadlock, since std::mutex is not recursive.
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    notify = notify_;
  }
  if (notify) notify();
}

void settings_load_at_start(SettingsState& state) {
  if (auto loaded = settings_load(settings_file_path())) state.replace(std::move(*loaded));
}

std::string settings_get_command(SettingsState& state) {
  std::optional<Settings> loaded = settings_load(settings_file_path());
  if (loaded) {
    // A clone goes in, so the answer below is the record just read even if another thread replaces
    // it meanwhile.
    state.replace(settings_clone(*loaded));
    return settings_to_compact_json(*loaded);
  }
  return settings_to_compact_json(state.clone());
}

SettingsSetOutcome settings_set_command(SettingsState& state, const nlohmann::json& settings) {
  auto read = settings_from_value(settings, *user_credential_codec());
  if (!read.ok()) return {SettingsSetOutcome::Status::invalid_settings, read.error()};
  // The file first: a failed save leaves the previous record in force and the desk untold.
  if (auto failure = settings_save(read.value())) {
    return {SettingsSetOutcome::Status::save_failed, *failure};
  }
  state.replace(std::move(read).value());
  state.notify_settings_changed();
  return {};
}

}  // namespace qor::shell
