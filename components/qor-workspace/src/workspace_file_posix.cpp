#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "qor/workspace/sandbox.h"
#include "qor/workspace/sandbox_open.h"
#include "sandbox_open_walk.h"

namespace qor::workspace {
namespace fs = std::filesystem;
namespace {

WorkspaceFile failed(WorkspaceOpenFailure failure, int error = 0) {
  return WorkspaceFile{{}, failure, error};
}

WorkspaceFile open_checked(int folder_fd, const fs::path& relative, int flags, Lookup lookup) {
  bool wants_folder = flags & O_DIRECTORY;
  // O_DIRECTORY is checked here instead: given to open(2) it would turn a link met as the last
  // name into ENOTDIR, hiding that a link was swapped in.
  LookupAttempt attempt = lookup_below(folder_fd, relative.empty() ? "." : relative.native(),
                                       (flags & ~O_DIRECTORY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                       0, LinkRule::none, lookup);
  if (!attempt.fd) {
    // After the canonical form was taken no link is left on the way, so one met now was swapped
    // in since.
    if (attempt.error == ELOOP || attempt.error == EXDEV) {
      return failed(WorkspaceOpenFailure::escapes);
    }
    return failed(WorkspaceOpenFailure::system, attempt.error);
  }
  struct stat info {};
  if (fstat(attempt.fd.get(), &info) != 0) return failed(WorkspaceOpenFailure::system, errno);
  if (wants_folder) {
    if (!S_ISDIR(info.st_mode)) return failed(WorkspaceOpenFailure::system, ENOTDIR);
  } else {
    if (S_ISDIR(info.st_mode)) return failed(WorkspaceOpenFailure::system, EISDIR);
    if (!S_ISREG(info.st_mode)) return failed(WorkspaceOpenFailure::not_regular);
  }
  if (!(flags & O_NONBLOCK)) {
    int status = fcntl(attempt.fd.get(), F_GETFL);
    if (status >= 0) fcntl(attempt.fd.get(), F_SETFL, status & ~O_NONBLOCK);
  }
  return WorkspaceFile{std::move(attempt.fd), WorkspaceOpenFailure::none, 0};
}

}  // namespace

WorkspaceFile open_below_with(int folder_fd, const fs::path& relative, int flags, Lookup lookup) {
  return open_checked(folder_fd, relative, flags, lookup);
}

WorkspaceFile open_below(int folder_fd, const fs::path& relative, int flags) {
  return open_checked(folder_fd, relative, flags, Lookup::kernel_first);
}

WorkspaceFile open_in_workspace(const fs::path& within, const fs::path& path, int flags) {
  std::optional<fs::path> real = canonical_destination(path);
  if (!real) return failed(WorkspaceOpenFailure::escapes);
  fs::path real_within = canonicalize_or_keep(within);
  if (!path_starts_with(real_within, *real)) return failed(WorkspaceOpenFailure::escapes);
  fs::path folder = real_within;
  fs::path relative = real->lexically_relative(real_within);
  // A place allowed outside the root may be one file: it is opened by its name in its folder.
  if (*real == real_within && real_within.has_relative_path()) {
    folder = real_within.parent_path();
    relative = real_within.filename();
  }
  base::UniqueFd folder_fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return failed(WorkspaceOpenFailure::system, errno);
  return open_below(folder_fd.get(), relative, flags);
}

WorkspaceFile make_folders_in_workspace(const fs::path& within, const fs::path& folder) {
  WorkspaceFile opened = open_in_workspace(within, folder, O_RDONLY | O_DIRECTORY);
  if (opened || opened.failure != WorkspaceOpenFailure::system || opened.error != ENOENT) {
    return opened;
  }
  fs::path parent = folder.parent_path();
  if (parent == folder || !folder.has_filename()) return opened;
  WorkspaceFile above = make_folders_in_workspace(within, parent);
  if (!above) return above;
  std::string name = folder.filename().native();
  if (mkdirat(above.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
    return failed(WorkspaceOpenFailure::system, errno);
  }
  return open_below(above.fd.get(), name, O_RDONLY | O_DIRECTORY);
}

}  // namespace qor::workspace
