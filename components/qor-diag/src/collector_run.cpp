/*
 * Runs the collector script as a child shell with no standard streams and polls it until it ends
 * or outlives launch.limit, blocking the calling thread meanwhile.
 */
#include <chrono>
#include <thread>

#include "qor/base/process.h"
#include "qor/diag/collector.h"

namespace qor::diag {

CollectorEnd run_collector(const CollectorLaunch& launch, const std::filesystem::path& script,
                           const std::filesystem::path& out_dir,
                           const std::filesystem::path& report) {
  base::SpawnOptions options;
  options.program = launch.shell;
  // An absolute script path begins with a slash, so the shell cannot take it for an option. The
  // folder and report paths go over as given, so relative ones resolve in the child's working
  // directory.
  options.args = {std::filesystem::absolute(script).string(), "--out-dir", out_dir.string(),
                  "--report", report.string()};
  options.stdin_mode = base::Stdio::kNull;
  options.stdout_mode = base::Stdio::kNull;
  options.stderr_mode = base::Stdio::kNull;
  options.group = base::ProcessGroup::kNewGroup;
  std::string error;
  auto child = base::ChildProcess::spawn(options, &error);
  if (!child) return CollectorEnd::not_started;
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (child->try_wait()) return CollectorEnd::finished;
    // Tested after try_wait, so a script that ended during the last sleep still counts as
    // finished, even past the limit.
    if (std::chrono::steady_clock::now() - started > launch.limit) break;
    std::this_thread::sleep_for(kCollectorPoll);
  }
  // The group, so what the script started goes too; the destructor reaps the shell.
  (void)child->kill();
  child->wait();
  return CollectorEnd::killed;
}

}  // namespace qor::diag
