#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/os_error.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/sandbox_open.h"
#include "sandbox_open_walk.h"

namespace qor::workspace {
namespace fs = std::filesystem;
namespace {

// Links followed in one lookup before giving up, as the kernel counts them.
constexpr int kMaxLinks = 40;

// Tells the three outcomes apart: a descriptor, or an errno for open(2)'s own failures.
struct Attempt {
  base::UniqueFd fd;
  int error = 0;
};

// openat2 with RESOLVE_BENEATH does the whole lookup in the kernel. Nothing when the kernel (or a
// seccomp filter) does not offer it.
std::optional<Attempt> open_with_openat2(int root_fd, const std::string& relative, int flags,
                                         mode_t mode) {
  struct open_how how = {};
  how.flags = static_cast<unsigned long long>(flags);
  bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;  // openat2 refuses a mode it would not use
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return Attempt{base::UniqueFd(static_cast<int>(fd)), 0};
  if (errno == ENOSYS || errno == EPERM) return std::nullopt;
  return Attempt{{}, errno};
}

std::optional<std::string> read_link(int dir_fd, const std::string& name) {
  std::vector<char> buffer(256);
  while (true) {
    ssize_t length = readlinkat(dir_fd, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

void push_front_pieces(std::deque<std::string>& pending, const std::string& text) {
  std::vector<std::string> pieces;
  for (const fs::path& piece : fs::path(text)) pieces.push_back(piece.native());
  pending.insert(pending.begin(), pieces.begin(), pieces.end());
}

// The same lookup done name by name with O_NOFOLLOW: each link is read and its text walked
// relative to the folder holding it, and ".." pops a folder descriptor, never past the root.
Attempt open_name_by_name(int root_fd, const std::string& relative, int flags, mode_t mode) {
  std::vector<base::UniqueFd> folders;
  folders.emplace_back(fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!folders.back()) return Attempt{{}, errno};
  std::deque<std::string> pending;
  push_front_pieces(pending, relative);
  int links = 0;
  bool caller_nofollow = flags & O_NOFOLLOW;
  while (true) {
    while (!pending.empty() &&
           (pending.front().empty() || pending.front() == "." || pending.front() == "/")) {
      pending.pop_front();
    }
    if (pending.empty()) {
      // The lookup ended on a folder (the root itself, or "x/.."): open that folder.
      int fd = openat(folders.back().get(), ".", flags | O_CLOEXEC, mode);
      return fd >= 0 ? Attempt{base::UniqueFd(fd), 0} : Attempt{{}, errno};
    }
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (folders.size() == 1) return Attempt{{}, EXDEV};
      folders.pop_back();
      continue;
    }
    int dir = folders.back().get();
    bool last = pending.empty();
    int fd = last ? openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                  : openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !last) {
      struct stat info;
      if (fstat(fd, &info) != 0 || S_ISLNK(info.st_mode)) {
        close(fd);
        fd = -1;
        errno = ELOOP;
      } else if (!S_ISDIR(info.st_mode)) {
        close(fd);
        return Attempt{{}, ENOTDIR};
      }
    }
    if (fd >= 0) {
      if (last) return Attempt{base::UniqueFd(fd), 0};
      folders.emplace_back(fd);
      continue;
    }
    // O_NOFOLLOW met a link (ELOOP; O_PATH opens a link without failing, handled above).
    if (errno != ELOOP || (last && caller_nofollow)) return Attempt{{}, errno};
    std::optional<std::string> target = read_link(dir, name);
    if (!target) return Attempt{{}, last ? ELOOP : errno};
    if (target->starts_with('/')) return Attempt{{}, EXDEV};
    if (++links > kMaxLinks) return Attempt{{}, ELOOP};
    push_front_pieces(pending, *target);
  }
}

// Both lookups share the checks before and the messages after.
OpenedBeneath open_below_root(const fs::path& root, const fs::path& path, int flags, mode_t mode,
                              bool kernel_lookup) {
  std::string shown = path_text(path);
  if (!path_starts_with(root, path)) return {{}, "path escapes the workspace root: " + shown};
  // The descriptor names the root once; whatever happens to the root's own path later does not
  // change what lies below it.
  base::UniqueFd root_fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return {{}, base::os_error_text("could not open " + path_text(root), errno)};
  std::string relative = path.lexically_relative(root).native();
  std::optional<Attempt> attempt;
  if (kernel_lookup) attempt = open_with_openat2(root_fd.get(), relative, flags | O_CLOEXEC, mode);
  if (!attempt) attempt = open_name_by_name(root_fd.get(), relative, flags, mode);
  if (attempt->fd) return {std::move(attempt->fd), {}};
  if (attempt->error == EXDEV) return {{}, "path escapes the workspace root: " + shown};
  if (attempt->error == ELOOP && (flags & O_NOFOLLOW)) {
    return {{}, "refusing to follow a symbolic link: " + shown};
  }
  return {{}, base::os_error_text("could not open " + shown, attempt->error)};
}

}  // namespace

OpenedBeneath open_beneath(const fs::path& root, const fs::path& path, int flags, mode_t mode) {
  return open_below_root(root, path, flags, mode, true);
}

OpenedBeneath open_beneath_name_by_name(const fs::path& root, const fs::path& path, int flags,
                                        mode_t mode) {
  return open_below_root(root, path, flags, mode, false);
}

}  // namespace qor::workspace
