#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

// The folder that holds the application's own files: ${XDG_CONFIG_HOME:-$HOME/.config} joined
// with `identifier` (an XDG_CONFIG_HOME that is empty or relative counts as unset, as the XDG rules
// say). When neither variable gives a folder it is "." (the current folder), without a message.
// Never fails and creates nothing: the first write creates it (create_private_dirs).
std::filesystem::path app_data_dir(std::string_view identifier);

// The same folder, or nothing when neither variable gives one: for files that must never land in
// whatever folder the program happens to run in.
std::optional<std::filesystem::path> known_app_data_dir(std::string_view identifier);

// Creates `folder` and every missing folder above it, the new ones with mode 0700 (they hold
// settings and keys). A folder that already exists is no failure. Gives the operating system's
// description of a failure ("File exists (os error 17)" when a file stands in the way).
std::optional<std::string> create_private_dirs(const std::filesystem::path& folder);

}  // namespace qor::base
