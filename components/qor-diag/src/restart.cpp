/*
 * Builds the argument list for starting the program again, either afresh from a workspace and mode
 * or by carrying over an earlier list. Both ways put the program first and the start delay last.
 */
#include "qor/diag/restart.h"

namespace qor::diag {

std::vector<std::string> restart_command_line(const std::string& program,
                                              const std::optional<std::string>& workspace,
                                              std::string_view mode) {
  std::vector<std::string> line{program};
  if (workspace) {
    line.emplace_back("--workspace");
    line.push_back(*workspace);
  }
  if (mode == "safe") {
    line.emplace_back("--safe");
  } else if (mode == "diagnose") {
    line.emplace_back("--diagnose");
  }
  line.emplace_back("--start-delay-ms");
  line.emplace_back(kRestartDelayMs);
  return line;
}

std::vector<std::string> update_restart_command_line(const std::string& program,
                                                     const std::vector<std::string>& args) {
  std::vector<std::string> line{program};
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Skips an old delay together with its value, so restarting again and again does not pile them
    // up. Index 0 is left out because `program` takes its place.
    if (args[i] == "--start-delay-ms") {
      ++i;
      continue;
    }
    line.push_back(args[i]);
  }
  line.emplace_back("--start-delay-ms");
  line.emplace_back(kRestartDelayMs);
  return line;
}

}  // namespace qor::diag
