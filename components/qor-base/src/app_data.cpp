/*
 * Works out a per-application folder from the environment and creates folders with access for
 * their owner alone. The lookup touches no disk, so creation is a separate step; its result is
 * empty on success and holds the error text otherwise.
 */
#include "qor/base/app_data.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "qor/base/os_error.h"

namespace qor::base {

std::optional<std::filesystem::path> known_app_data_dir(std::string_view identifier) {
  const char* config = getenv("XDG_CONFIG_HOME");
  // An empty or relative value falls through to HOME, so this branch gives only absolute paths.
  if (config && config[0] == '/') return std::filesystem::path(config) / identifier;
  const char* home = getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".config" / identifier;
  return std::nullopt;
}

std::filesystem::path app_data_dir(std::string_view identifier) {
  return known_app_data_dir(identifier).value_or(".");
}

std::optional<std::string> create_private_dirs(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  auto is_dir = [&] {
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (mkdir(folder.c_str(), 0700) == 0) return std::nullopt;
  int error = errno;
  // With only /a present, making /a/b/c fails here, recurses to make /a/b, then tries c again.
  // Folders that already exist keep their mode.
  if (error == ENOENT) {
    std::filesystem::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return os_error_text(error);
    if (auto failure = create_private_dirs(parent)) return failure;
    if (mkdir(folder.c_str(), 0700) == 0) return std::nullopt;
    error = errno;
  }
  // Already there, perhaps made by another process in the meantime.
  if (is_dir()) return std::nullopt;
  return os_error_text(error);
}

}  // namespace qor::base
