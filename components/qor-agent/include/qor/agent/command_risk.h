#pragma once

// The five risk classes of a shell command an agent asks to run, and the execute detail that the
// permission step and the page see. The classes are coarse tests on the words of the command
// text; they decide whether a guardrail asks the user.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

namespace qor::agent {

inline constexpr std::string_view kRiskRemote = "reaches another machine";
inline constexpr std::string_view kRiskContainer = "runs inside a container";
inline constexpr std::string_view kRiskDatabase = "opens a database";
inline constexpr std::string_view kRiskCredential = "touches a credential";
inline constexpr std::string_view kRiskDestructive = "can destroy data";

// The risk texts that apply to `command`, in the order above, each once.
std::vector<std::string_view> command_risks(std::string_view command);

// The execute detail: {command (as sent), cwd (display_path of `cwd`), risks, remote {hosts, host
// (the single host when the analysis is complete, else null), onlyRemote}, background}. Local
// operands of copies are judged against `root` and `cwd`. Never fails.
nlohmann::json classify_command_risks(const std::filesystem::path& root, std::string_view command,
                                      const std::filesystem::path& cwd, bool background);

}  // namespace qor::agent
