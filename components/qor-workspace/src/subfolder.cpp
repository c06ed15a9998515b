/*
 * Resolves a requested path and its root to their real locations, links followed, and hands back
 * the resolved folder only if it lies within the root and is a directory.
 */
#include "qor/workspace/subfolder.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "qor/base/os_error.h"
#include "qor/workspace/file_operations.h"
#include "qor/workspace/sandbox.h"

namespace qor::workspace {
namespace {

std::optional<std::string> canonical(const std::string& path, int* error_number) {
  // With a null buffer realpath allocates the result, hence the free after the copy; it fails when
  // any name on the way is missing.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    *error_number = errno;
    return std::nullopt;
  }
  std::string text = resolved;
  std::free(resolved);
  return text;
}

}  // namespace

std::optional<std::string> folder_inside(const std::string& root, const std::string& path,
                                         std::string* error) {
  int error_number = 0;
  std::optional<std::string> folder = canonical(path, &error_number);
  if (!folder) {
    *error = base::os_error_text(path, error_number);
    return std::nullopt;
  }
  // The root is resolved too: if /w links to /data/w, the folder /w/a becomes /data/w/a and would
  // not match the unresolved "/w".
  std::optional<std::string> top = canonical(root, &error_number);
  if (!top) {
    *error = base::os_error_text(error_number);
    return std::nullopt;
  }
  // Both are canonical, so comparing whole names is enough: "/w-other" is not inside "/w".
  if (!path_starts_with(*top, *folder)) {
    *error = "Path is outside the workspace";
    return std::nullopt;
  }
  if (!is_folder(*folder)) {
    *error = "Not a directory: " + path;
    return std::nullopt;
  }
  return folder;
}

}  // namespace qor::workspace
