#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qor::shell {

// The folder "copilot-artifacts" in the application-data folder, created with any missing
// parents on each call; nothing with the operating system's sentence through `error` when it
// cannot be created, or with "unknown path" when the application-data folder is not known (no
// fall-back to the current folder).
std::optional<std::filesystem::path> copilot_artifacts_dir(std::string* error);

}  // namespace qor::shell
