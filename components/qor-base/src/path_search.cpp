/*
 * Finds the executable that a command stands for by going through PATH entries in order, the first
 * match winning. Callers can pass their own search list or use the environment's.
 */
#include "qor/base/path_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qor::base {

bool is_executable_file(const std::filesystem::path& file) {
  struct stat st {};
  // Directories often carry the execute bit too, so access alone would let them through.
  return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view command,
                                                  std::string_view path_value) {
  if (command.empty()) return std::nullopt;
  // A command with a slash is taken as a path and never searched for.
  if (command.find('/') != std::string_view::npos) {
    std::filesystem::path file(command);
    if (is_executable_file(file)) return file;
    return std::nullopt;
  }
  while (true) {
    std::size_t colon = path_value.find(':');
    std::string_view entry = path_value.substr(0, colon);
    // Skips empty and relative entries, which would depend on the current directory.
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path file = std::filesystem::path(entry) / command;
      if (is_executable_file(file)) return file;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_value.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_on_path(std::string_view command) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return find_on_path(command, path);
}

}  // namespace qor::base
