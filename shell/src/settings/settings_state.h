#pragma once

// SettingsState: the one Settings record in force, behind one lock, and the two page commands
// that read and replace it.
//
// The lock is held only to copy the record out, to put one in or to change single keys; never
// while a file is read or written, and no other lock is taken while it is held.

#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "settings/settings.h"

namespace qor::shell {

class SettingsState {
 public:
  SettingsState() = default;
  SettingsState(const SettingsState&) = delete;
  SettingsState& operator=(const SettingsState&) = delete;

  // A full copy of the record in force.
  Settings clone() const;
  // Puts `settings` in place of the record in force.
  void replace(Settings settings);
  // Changes single keys of the record in force under the lock and gives a copy of the result (to
  // save). `change` must be quick and must not take other locks.
  template <class Change>
  Settings change(Change&& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
    return settings_;
  }

  // What tells the other windows that this one changed its settings (the desk); called after a
  // successful settings_set, outside the lock. Unset: nobody is told.
  void set_settings_changed_notifier(std::function<void()> notify);
  void notify_settings_changed() const;

 private:
  mutable std::mutex mutex_;
  Settings settings_;
  std::function<void()> notify_;
};

// The start-up load: settings.json, when it gives a record, replaces the defaults.
void settings_load_at_start(SettingsState& state);

// settings_get: reads settings.json anew; a record it gives becomes the record in force. Answers
// the record in force as compact JSON text (fixed key order, credentials in plain).
std::string settings_get_command(SettingsState& state);

struct SettingsSetOutcome {
  enum class Status {
    ok,                // answer null
    invalid_settings,  // the argument `settings` was refused; `message` is the reader's message
    save_failed,       // `message` is the failure text; the record in force is unchanged
  };
  Status status = Status::ok;
  std::string message;
};

// settings_set: reads `settings` (the whole record; absent keys take their defaults), saves it,
// and only then puts it in force and tells the desk.
SettingsSetOutcome settings_set_command(SettingsState& state, const nlohmann::json& settings);

}  // namespace qor::shell
