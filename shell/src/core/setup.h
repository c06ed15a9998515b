#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/app.h"

namespace qor::shell {

// The seams set-up calls into subsystems that arrive later; each default does what this window
// needs until its owner lands (this window is the desk host, no watchdog, no companion).
struct SetupSeams {
  // Takes the desk lock and becomes the host; false when another window holds it (this window
  // then joins from a task of the shared runtime).
  std::function<bool(App&)> become_desk_host = [](App&) { return true; };
  std::function<void(App&)> join_desk = [](App&) {};
  // Folders an earlier host recorded for reopening (read once and deleted by the host).
  std::function<std::vector<std::string>(App&)> take_reopen_folders = [](App&) {
    return std::vector<std::string>{};
  };
  std::function<void(App&)> start_watchdog = [](App&) {};
  // Starts the phone companion in the host when companionEnabled is on and the window was not
  // started in safe mode; gives its failure text.
  std::function<std::optional<std::string>(App&)> start_companion;
  std::function<bool(const std::string&)> is_folder;
  std::function<std::optional<std::string>(const std::optional<std::string>&)> launch;
};

// Whether the setting companionEnabled is on in the record in force (off without settings).
bool companion_enabled_setting(App& app);

// app_setup: run once on the main thread after every managed state is registered and the window
// exists. Logs and passes over what fails; the random source failing is fatal.
void app_setup(App& app, const SetupSeams& seams = {});

}  // namespace qor::shell
