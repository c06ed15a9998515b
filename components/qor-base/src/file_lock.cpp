#include "qor/base/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qor/base/os_error.h"

namespace qor::base {

namespace {

constexpr int kOpenFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

// A link planted where the lock file belongs would refuse every later lock for good: the link
// (never what it points at) is removed and a fresh lock file made in its place.
UniqueFd replace_planted_link(const std::filesystem::path& file) {
  struct stat facts {};
  if (lstat(file.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode)) {
    errno = ELOOP;
    return UniqueFd();
  }
  if (unlink(file.c_str()) != 0 && errno != ENOENT) return UniqueFd();
  UniqueFd fd(open(file.c_str(), kOpenFlags | O_EXCL, 0600));
  // Another process made the file first: take it as it is.
  if (!fd && errno == EEXIST) fd = UniqueFd(open(file.c_str(), kOpenFlags, 0600));
  return fd;
}

// Whether `file` still names the file open on `fd` (a replaced file's lock guards nothing).
bool still_named(const std::filesystem::path& file, int fd) {
  struct stat named {
  }, held{};
  return lstat(file.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace

FileLock try_lock_file(const std::filesystem::path& file) {
  FileLock lock;
  UniqueFd fd(open(file.c_str(), kOpenFlags, 0600));
  bool replaced = false;
  if (!fd && errno == ELOOP) {
    fd = replace_planted_link(file);
    replaced = true;
  }
  if (!fd) {
    lock.error = os_error_text(errno);
    return lock;
  }
  int result;
  do {
    result = flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) {
      lock.outcome = FileLock::Outcome::kHeldElsewhere;
    } else {
      lock.error = os_error_text(errno);
    }
    return lock;
  }
  // Two processes that replaced the same link at once: only the one whose file stayed holds it.
  if (replaced && !still_named(file, fd.get())) {
    lock.outcome = FileLock::Outcome::kHeldElsewhere;
    return lock;
  }
  lock.outcome = FileLock::Outcome::kLocked;
  lock.fd = std::move(fd);
  return lock;
}

}  // namespace qor::base
