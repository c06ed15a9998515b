/*
 * Gathers what the diagnostics need from the running process and passes it to the qor-diag
 * library. The counters are one process-wide object that the watchdog thread, the page's commands
 * and the snapshots share. A capture gets its folder, version, clock and snapshot source in one
 * context, while a restart builds a command line, starts it through diag_launch and only then
 * closes this window.
 */
#include <time.h>

#include <algorithm>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/diag_marks.h"
#include "core/start_mode.h"
#include "desk/desk.h"
#include "diag/diag.h"
#include "qor/base/app_data.h"
#include "qor/base/os_error.h"
#include "qor/base/process.h"
#include "qor/diag/restart.h"

namespace qor::shell {

diag::WatchdogCounters& diag_counters() {
  // A function-local static is built on first use, and C++ makes that safe when several threads
  // arrive together.
  static diag::WatchdogCounters counters;
  return counters;
}

std::uint64_t unix_time_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Checked before the cast, which would turn a negative second into a huge number. 5 s and
  // 7,900,000 ns give 5007.
  if (now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

diag::DiagSnapshot diag_snapshot(const App& app) {
  diag::DiagSnapshot snapshot = diag::read_counters(diag_counters(), boot_instant());
  snapshot.mode = std::string(start_mode_name(start_mode(app.args)));
  snapshot.marks = diag_marks();
  return snapshot;
}

std::filesystem::path diag_dir() { return base::app_data_dir(kAppIdentifier) / "diag"; }

bool diag_automation(const App& app) {
  return std::find(app.args.begin(), app.args.end(), "--automation") != app.args.end();
}

std::optional<std::string> diag_window_root(App& app) {
  DeskState* desk = app.states.find<DeskState>();
  if (desk == nullptr) return std::nullopt;
  return desk_launch_workspace(*desk);
}

base::Outcome<diag::StallRecord> diag_capture_stall(App& app, const std::string& why) {
  diag::CaptureContext context;
  context.diag_dir = diag_dir();
  context.why = why;
  context.version = std::string(app_version_string());
  context.window_root = diag_window_root(app);
  context.wall_ms = unix_time_ms;
  // Passed as a function, like the clock above, so the capture can take fresh values while it
  // runs.
  context.snapshot = [&app] { return diag_snapshot(app); };
  context.log_warn = [](std::string_view line) { app_log("diag", LogLevel::warn, line); };
  return diag::capture_stall(context);
}

std::optional<std::string> diag_launch(const App& app, const base::SpawnOptions& options) {
  if (const DiagLauncher* launcher = app.states.find<DiagLauncher>())
    return launcher->launch(options);
  return base::launch_detached(options);
}

std::optional<std::string> diag_restart_window(App& app, std::string_view mode, bool force) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::os_error_text(ec.value());
  auto line = diag::restart_command_line(self.string(), diag_window_root(app), mode);
  base::SpawnOptions options;
  options.program = line.front();
  options.args.assign(line.begin() + 1, line.end());
  // Started before the close, so a failure returns while this window is still open.
  if (auto failure = diag_launch(app, options)) {
    return "could not start the replacement: " + *failure;
  }
  if (force) {
    app.close.force_close("restarting a window that stopped answering");
  } else {
    app.close.on_close_request();
  }
  return std::nullopt;
}

}  // namespace qor::shell
