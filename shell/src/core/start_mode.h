#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor::shell {

// How the process was started: "--safe" wins over "--diagnose"; matching is exact. The arguments
// never change, so the answer is the same for the life of the process.
enum class StartMode : unsigned char { normal = 0, diagnose = 1, safe = 2 };

StartMode start_mode(const std::vector<std::string>& args);
std::string_view start_mode_name(StartMode mode);

}  // namespace qor::shell
