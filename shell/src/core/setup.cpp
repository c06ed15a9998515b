/*
 * Prepares a new window in steps that build on each other: environment and settings first, then
 * the launch arguments and the desk entry, then the choice between hosting and joining. Only the
 * host reopens recorded folders or starts the companion. The is_folder, launch and start_companion
 * seams may be empty; the others are called unchecked and must hold a function.
 */
#include "core/setup.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

#include "core/app_log.h"
#include "core/diag_marks.h"
#include "core/launch.h"
#include "core/start_mode.h"
#include "core/startup_args.h"
#include "qor/base/random.h"
#include "settings/settings_state.h"
#include "states/desk_state.h"

namespace qor::shell {
namespace {

std::uint64_t unix_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // A clock set before 1970 gives 0, because casting a negative second count to unsigned would
  // wrap to a huge number.
  if (now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

// QUORVANE_SHELL_BIN points at the terminal shell bundled beside the program, when there is one;
// an existing value, even empty, is the user's and stays.
void find_bundled_shell() {
  if (std::getenv("QUORVANE_SHELL_BIN") != nullptr) return;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  // A program at /opt/app/main looks for /opt/app/binaries/qxs.
  auto candidate = self.parent_path() / "binaries" / "qxs";
  if (!std::filesystem::is_regular_file(candidate, ec)) return;
  setenv("QUORVANE_SHELL_BIN", candidate.c_str(), 0);
  app_log("pty", LogLevel::info, "Rookar Shell (qxs) bundled at " + candidate.string());
}

}  // namespace

void app_setup(App& app, const SetupSeams& seams) {
  find_bundled_shell();

  if (auto* settings = app.states.find<SettingsState>()) settings_load_at_start(*settings);

  auto is_folder = seams.is_folder ? seams.is_folder : [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
  };
  LaunchArgs launch = read_launch_args(app.args, is_folder);

  std::string window_id = "w" + base::random_hex(4);

  DeskState* desk = app.states.find<DeskState>();
  // The entry is set before hosting or joining starts, so both seams run with this window already
  // described.
  if (desk != nullptr) {
    DeskWindowInfo entry;
    entry.id = window_id;
    entry.pid = static_cast<std::uint32_t>(getpid());
    entry.opened_at = unix_now_ms();
    desk->set_entry(std::move(entry));
  }

  bool host = seams.become_desk_host(app);
  if (!host) seams.join_desk(app);

  if (desk != nullptr) {
    // This record waits until here because it includes whether the window became the host.
    desk->set_launch(DeskLaunchRecord{window_id, launch.start_folder, host, launch.new_window});
  }

  if (host) {
    auto start = seams.launch ? seams.launch : launch_instance;
    for (const std::string& folder : seams.take_reopen_folders(app)) {
      // A recorded folder that is gone by now is skipped, and a failed start is only logged, so
      // the remaining folders still get their turn.
      if (!is_folder(folder)) continue;
      if (auto failure = start(folder)) app_log("desk", LogLevel::warn, *failure);
    }
  }

  diag_note_mark("window host ready");
  seams.start_watchdog(app);

  // Safe mode runs without the phone companion.
  if (host && seams.start_companion && start_mode(app.args) != StartMode::safe) {
    if (auto failure = seams.start_companion(app)) {
      app_log("companion", LogLevel::warn, "the mobile companion did not start: " + *failure);
    }
  }
}

}  // namespace qor::shell
