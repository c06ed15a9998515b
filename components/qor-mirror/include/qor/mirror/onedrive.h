#pragma once

// Folders that a OneDrive client keeps in step with the cloud: the OneDrive variables, the
// entries of ~/Library/CloudStorage and the home folder's own OneDrive folders.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/mirror/records.h"

namespace qor::mirror {

// Reads one environment variable; nothing when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
EnvReader process_env();

std::vector<SyncRoot> mirror_find_onedrive(const EnvReader& env);
std::string mirror_onedrive_label(std::string_view path);

// Whether a copy has reached the cloud. No cloud-files layer answers this here, so the shipped
// probe says Undetermined; tests put in their own.
struct CloudFileState {
  enum class Kind { not_cloud_file, placeholder, undetermined };
  Kind kind = Kind::undetermined;
  bool in_sync = false;
};
using PlaceholderProbe = std::function<CloudFileState(const std::string& path, bool is_folder)>;
PlaceholderProbe default_placeholder_probe();

// The "uploaded" value of a copy outside the staging folder: null (nullopt) unless its folder is
// a placeholder; then the copy's own state.
std::optional<bool> mirror_uploaded_state(const std::string& copy, const PlaceholderProbe& probe);

}  // namespace qor::mirror
