#include "qor/base/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "qor/base/os_error.h"

namespace qor::base {

FileLock try_lock_file(const std::filesystem::path& file) {
  FileLock lock;
  UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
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
  lock.outcome = FileLock::Outcome::kLocked;
  lock.fd = std::move(fd);
  return lock;
}

}  // namespace qor::base
