#pragma once

// The stall collector: a POSIX sh script the program carries, written into the stall folder and
// run while the window is stuck. It reads /proc and appends a picture of the machine to the
// report (the program's processes, the busiest processes, the web engine's processes, the
// windows' children, memory, the app's state files); it changes nothing and kills nothing.

#include <filesystem>
#include <string_view>

#include "qor/diag/stall.h"

namespace qor::diag {

inline constexpr std::string_view kCollectorFile = "collect.sh";
inline constexpr std::chrono::milliseconds kCollectorPoll{100};

// The script text: plain ASCII, line feeds, no byte-order mark.
std::string_view collector_script();

enum class CollectorEnd { finished, killed, not_started };

// Runs `launch.shell` with the script's absolute path, "--out-dir", `out_dir`, "--report",
// `report`, in a process group of its own with every stream on /dev/null; checks every 100 ms
// whether it ended and kills the whole group once it ran longer than `launch.limit`.
CollectorEnd run_collector(const CollectorLaunch& launch, const std::filesystem::path& script,
                           const std::filesystem::path& out_dir,
                           const std::filesystem::path& report);

}  // namespace qor::diag
