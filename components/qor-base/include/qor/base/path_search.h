#pragma once

// Finding the program a command names, the way a shell would but stricter: PATH is split at
// ":", only absolute entries count (an empty or relative entry would mean the current folder,
// which is never searched), and only executable regular files are taken.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qor::base {

// The program `command` names along `path_value` (a PATH value). A command that contains "/" is
// taken as a path of its own (relative to the current folder when it is relative) and PATH is
// not used. Nothing when no executable regular file is found, or `command` is empty.
std::optional<std::filesystem::path> find_on_path(std::string_view command,
                                                  std::string_view path_value);

// The same along this process's PATH (nothing when PATH is unset).
std::optional<std::filesystem::path> find_on_path(std::string_view command);

// Whether `file` is a regular file (after links) that this process may execute.
bool is_executable_file(const std::filesystem::path& file);

}  // namespace qor::base
