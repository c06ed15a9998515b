#pragma once

// The window's diagnostics as the rest of the program sees them: the process's watchdog
// counters, the one snapshot of counters, mode and marks, the diag folder, the stall capture, the
// window restart and the watchdog thread. The rules live in qor-diag; this is their glue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "qor/base/outcome.h"
#include "qor/base/process.h"
#include "qor/diag/counters.h"
#include "qor/diag/stall.h"

namespace qor::shell {

// One set per process, all zero at start.
diag::WatchdogCounters& diag_counters();
// The wall clock in Unix milliseconds, 0 before 1970.
std::uint64_t unix_time_ms();
diag::DiagSnapshot diag_snapshot(const App& app);
// The application-data folder joined with "diag"; created by the first capture.
std::filesystem::path diag_dir();
// Whether the test-only switches (environment overrides) may be read.
bool diag_automation(const App& app);
// The folder this window was launched on, when there is one.
std::optional<std::string> diag_window_root(App& app);

// How the diagnostics start other programs: the replacement window, the new version and the file
// manager. The program registers none and starts them detached; a test registers its own before
// the first command, so nothing is started for real.
struct DiagLauncher {
  std::function<std::optional<std::string>(const base::SpawnOptions&)> launch;
};
// Starts `options` detached (through the registered DiagLauncher, when there is one); gives the
// failure text.
std::optional<std::string> diag_launch(const App& app, const base::SpawnOptions& options);

// diag_capture_stall: the report, collector, record and pruning of one capture.
base::Outcome<diag::StallRecord> diag_capture_stall(App& app, const std::string& why);

// Starts a replacement of this window in `mode` ("normal", "diagnose", "safe"; anything else is
// normal) and closes this one: at once with `force`, through the page's close protocol without.
// Gives the failure text; the window then stays as it was.
std::optional<std::string> diag_restart_window(App& app, std::string_view mode, bool force);

// The restart question of a stall detected at wall-clock `detected_wall_ms` (the "diag-ask"
// thread's body): waits for the answer, and on "Restart this window" while the stall lasts
// restarts the window at once, in safe mode after a recent earlier stall.
void diag_stall_dialog(App& app, std::uint64_t detected_wall_ms);

// Starts the "diag-watchdog" thread for the life of the process; a failure to start it is
// ignored.
void diag_start_watchdog(App& app);

}  // namespace qor::shell
