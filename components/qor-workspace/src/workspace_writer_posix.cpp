#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qor/base/atomic_file.h"
#include "qor/base/fd_io.h"
#include "qor/base/os_error.h"
#include "qor/workspace/file_operations.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/workspace_writer.h"

namespace qor::workspace {
namespace fs = std::filesystem;
namespace {

// The folder of `file` and its last name, as the file's links lead within the root: the write
// then replaces what the link names, and a link that leads out (or nowhere) is refused.
struct PlaceOfFile {
  base::UniqueFd folder;
  std::string name;
  std::string error;
};

// True when the way to `path` below the root meets a link that leads above the root or an absolute
// link (even one naming a place inside: the folder must be movable without its links pointing
// elsewhere). The lookup stops at the first missing name, so a path yet to be made is judged by
// the part that exists.
bool leaves_root(const fs::path& root, const fs::path& path) {
  OpenedBeneath probe = open_beneath(root, path, O_PATH);
  return !probe.fd && probe.error.starts_with("path escapes the workspace root: ");
}

PlaceOfFile place_of_file(const fs::path& root, const fs::path& file) {
  if (leaves_root(root, file)) return {{}, {}, escapes_root_text(file)};
  std::optional<fs::path> real = canonical_destination(file);
  fs::path real_root = canonicalize_or_keep(root);
  if (!real || !path_starts_with(real_root, *real) || *real == real_root) {
    return {{}, {}, escapes_root_text(file)};
  }
  WorkspaceFile folder = open_in_workspace(root, real->parent_path(), O_RDONLY | O_DIRECTORY);
  if (!folder) return {{}, {}, workspace_open_failure_text(folder, file)};
  return {std::move(folder.fd), real->filename().native(), {}};
}

}  // namespace

std::string escapes_root_text(const fs::path& path) {
  return "path escapes the workspace root: " + path_text(path);
}

std::string workspace_open_failure_text(const WorkspaceFile& opened, const fs::path& path) {
  switch (opened.failure) {
    case WorkspaceOpenFailure::escapes:
      return escapes_root_text(path);
    case WorkspaceOpenFailure::not_regular:
      return "not a regular file: " + path_text(path);
    case WorkspaceOpenFailure::system:
    case WorkspaceOpenFailure::none:
      break;
  }
  return base::os_error_text(opened.error);
}

namespace {

// The folder, after checking that the root itself is there: making the root (or its parents) is
// not a change within it.
WorkspaceFile open_folder(const fs::path& root, const fs::path& folder, bool create) {
  WorkspaceFile root_fd = open_in_workspace(root, root, O_RDONLY | O_DIRECTORY);
  if (!root_fd) return root_fd;
  if (leaves_root(root, folder)) return WorkspaceFile{{}, WorkspaceOpenFailure::escapes, 0};
  return create ? make_folders_in_workspace(root, folder)
                : open_in_workspace(root, folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace

OpenedBeneath open_folder_in_workspace(const fs::path& root, const fs::path& folder, bool create) {
  WorkspaceFile opened = open_folder(root, folder, create);
  if (!opened) return {{}, workspace_open_failure_text(opened, folder)};
  return {std::move(opened.fd), {}};
}

std::optional<std::string> write_file_in_workspace(const fs::path& root, const fs::path& file,
                                                   std::string_view bytes) {
  WorkspaceFile folder = open_folder(root, file.parent_path(), true);
  if (!folder) return workspace_open_failure_text(folder, file);
  PlaceOfFile place = place_of_file(root, file);
  if (!place.folder) return place.error;
  // A link swapped in at the name after the check is replaced by the rename, never followed.
  return base::write_file_atomic_in(place.folder.get(), place.name, bytes, file);
}

std::optional<std::string> create_file_in_workspace(const fs::path& root, const fs::path& file) {
  WorkspaceFile folder = open_folder(root, file.parent_path(), true);
  if (!folder) return workspace_open_failure_text(folder, file);
  // O_EXCL makes the check and the creation one step, and refuses a link at the name as well.
  base::UniqueFd made(openat(folder.fd.get(), file.filename().c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!made) {
    if (errno == EEXIST) return already_exists_text(file.string());
    return base::os_error_text(errno);
  }
  return std::nullopt;
}

std::optional<std::string> remove_file_in_workspace(const fs::path& root, const fs::path& file) {
  WorkspaceFile folder = open_folder(root, file.parent_path(), false);
  if (!folder) {
    if (folder.failure == WorkspaceOpenFailure::system && folder.error == ENOENT) {
      return std::nullopt;
    }
    return workspace_open_failure_text(folder, file);
  }
  if (unlinkat(folder.fd.get(), file.filename().c_str(), 0) != 0 && errno != ENOENT) {
    return base::os_error_text(errno);
  }
  return std::nullopt;
}

WorkspaceText read_file_in_workspace(const fs::path& root, const fs::path& file) {
  WorkspaceText result;
  struct stat st {};
  // A name that is not there at all (not even a dangling link) is simply missing.
  if (fstatat(AT_FDCWD, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    result.missing = true;
    return result;
  }
  if (leaves_root(root, file)) {
    result.error = escapes_root_text(file);
    return result;
  }
  WorkspaceFile opened = open_in_workspace(root, file, O_RDONLY);
  if (!opened) {
    result.error = workspace_open_failure_text(opened, file);
    return result;
  }
  std::string error;
  result.bytes = base::read_to_end(opened.fd.get(), &error);
  if (!result.bytes) result.error = error;
  return result;
}

}  // namespace qor::workspace
