#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

// Set once the kernel (or a seccomp filter) has refused openat2 itself, so later lookups go
// straight to the name-by-name walk.
std::atomic<bool> openat2_missing{false};

// openat2 with RESOLVE_BENEATH does the whole lookup in the kernel. Nothing when the kernel (or a
// seccomp filter) does not offer it: ENOSYS, EPERM, or EINVAL from a kernel that does not know a
// resolve flag.
std::optional<LookupAttempt> open_with_openat2(int root_fd, const std::string& relative, int flags,
                                               mode_t mode, LinkRule links) {
  if (openat2_missing.load(std::memory_order_relaxed)) return std::nullopt;
  struct open_how how = {};
  how.flags = static_cast<unsigned long long>(flags);
  bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;  // openat2 refuses a mode it would not use
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (links == LinkRule::none) how.resolve |= RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return LookupAttempt{base::UniqueFd(static_cast<int>(fd)), 0};
  if (errno == ENOSYS || errno == EPERM) {
    openat2_missing.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  if (errno == EINVAL) return std::nullopt;
  return LookupAttempt{{}, errno};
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
// relative to the folder holding it (or, under LinkRule::none, refused with ELOOP), and ".." pops
// a folder descriptor, never past the root.
LookupAttempt open_name_by_name(int root_fd, const std::string& relative, int flags, mode_t mode,
                                LinkRule links) {
  std::vector<base::UniqueFd> folders;
  folders.emplace_back(fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!folders.back()) return LookupAttempt{{}, errno};
  std::deque<std::string> pending;
  push_front_pieces(pending, relative);
  int hops = 0;
  bool caller_nofollow = flags & O_NOFOLLOW;
  while (true) {
    while (!pending.empty() &&
           (pending.front().empty() || pending.front() == "." || pending.front() == "/")) {
      pending.pop_front();
    }
    if (pending.empty()) {
      // The lookup ended on a folder (the root itself, or "x/.."): open that folder.
      int fd = openat(folders.back().get(), ".", flags | O_CLOEXEC, mode);
      return fd >= 0 ? LookupAttempt{base::UniqueFd(fd), 0} : LookupAttempt{{}, errno};
    }
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (folders.size() == 1) return LookupAttempt{{}, EXDEV};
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
        return LookupAttempt{{}, ENOTDIR};
      }
    }
    if (fd >= 0) {
      if (last) return LookupAttempt{base::UniqueFd(fd), 0};
      folders.emplace_back(fd);
      continue;
    }
    // O_NOFOLLOW met a link (ELOOP; O_PATH opens a link without failing, handled above).
    if (errno != ELOOP || (last && caller_nofollow) || links == LinkRule::none) {
      return LookupAttempt{{}, errno};
    }
    std::optional<std::string> target = read_link(dir, name);
    if (!target) return LookupAttempt{{}, last ? ELOOP : errno};
    if (target->starts_with('/')) return LookupAttempt{{}, EXDEV};
    if (++hops > kMaxLinks) return LookupAttempt{{}, ELOOP};
    push_front_pieces(pending, *target);
  }
}

}  // namespace

LookupAttempt lookup_below(int folder_fd, const std::string& relative, int flags, mode_t mode,
                           LinkRule links, Lookup lookup) {
  std::optional<LookupAttempt> attempt;
  if (lookup == Lookup::kernel_first) {
    attempt = open_with_openat2(folder_fd, relative, flags | O_CLOEXEC, mode, links);
  }
  if (!attempt) attempt = open_name_by_name(folder_fd, relative, flags, mode, links);
  return std::move(*attempt);
}

namespace {

// Both lookups share the checks before and the messages after.
OpenedBeneath open_below_root(const fs::path& root, const fs::path& path, int flags, mode_t mode,
                              Lookup lookup) {
  std::string shown = path_text(path);
  if (!path_starts_with(root, path)) return {{}, "path escapes the workspace root: " + shown};
  // The descriptor names the root once; whatever happens to the root's own path later does not
  // change what lies below it.
  base::UniqueFd root_fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return {{}, base::os_error_text("could not open " + path_text(root), errno)};
  std::string relative = path.lexically_relative(root).native();
  LookupAttempt attempt =
      lookup_below(root_fd.get(), relative, flags, mode, LinkRule::below_root, lookup);
  if (attempt.fd) return {std::move(attempt.fd), {}};
  if (attempt.error == EXDEV) return {{}, "path escapes the workspace root: " + shown};
  if (attempt.error == ELOOP && (flags & O_NOFOLLOW)) {
    return {{}, "refusing to follow a symbolic link: " + shown};
  }
  return {{}, base::os_error_text("could not open " + shown, attempt.error)};
}

}  // namespace

OpenedBeneath open_beneath(const fs::path& root, const fs::path& path, int flags, mode_t mode) {
  return open_below_root(root, path, flags, mode, Lookup::kernel_first);
}

OpenedBeneath open_beneath_name_by_name(const fs::path& root, const fs::path& path, int flags,
                                        mode_t mode) {
  return open_below_root(root, path, flags, mode, Lookup::name_by_name);
}

}  // namespace qor::workspace
