#pragma once

// The command lines of a window's replacement: a restart in a chosen start mode, and the restart
// into an installed update.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::diag {

// The replacement waits this long before it starts, so the window it replaces can close and let
// go of the desk lock.
inline constexpr std::string_view kRestartDelayMs = "4500";

// program, then "--workspace" and the folder when the window was launched on one, then "--safe"
// for mode "safe" or "--diagnose" for mode "diagnose" (nothing for any other mode), then
// "--start-delay-ms" "4500".
std::vector<std::string> restart_command_line(const std::string& program,
                                              const std::optional<std::string>& workspace,
                                              std::string_view mode);

// The new version's program with this process's arguments (after the program path; an earlier
// "--start-delay-ms" and its value left out, as the new one must be the one read) plus
// "--start-delay-ms" "4500".
std::vector<std::string> update_restart_command_line(const std::string& program,
                                                     const std::vector<std::string>& args);

}  // namespace qor::diag
