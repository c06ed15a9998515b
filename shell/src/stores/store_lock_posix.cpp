#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "qor/base/os_error.h"
#include "stores/store_lock.h"

namespace qor::shell {
namespace {

// One mutex per lock file in use, dropped when its last holder or waiter lets go.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::weak_ptr<std::mutex>>& registry() {
  static std::map<std::string, std::weak_ptr<std::mutex>> mutexes;
  return mutexes;
}

std::shared_ptr<std::mutex> mutex_for(const std::string& key) {
  std::lock_guard guard(registry_mutex());
  std::weak_ptr<std::mutex>& slot = registry()[key];
  std::shared_ptr<std::mutex> mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

void forget_mutex(const std::string& key, std::shared_ptr<std::mutex>& mutex) {
  std::lock_guard guard(registry_mutex());
  mutex.reset();
  auto found = registry().find(key);
  if (found != registry().end() && found->second.expired()) registry().erase(found);
}

}  // namespace

std::optional<StoreLock> StoreLock::acquire(const std::filesystem::path& lock_file,
                                            std::string* error) {
  StoreLock lock;
  lock.file_ = lock_file;
  lock.mutex_ = mutex_for(lock_file.string());
  lock.mutex_->lock();
  // The file may be unlinked by the holder before us (remove_file); a lock on an unlinked file
  // protects nothing, so take it again on whatever file the path names once ours is ours.
  for (;;) {
    base::UniqueFd fd(open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      if (error) *error = base::os_error_text(lock_file.string(), errno);
      return std::nullopt;  // the destructor lets go of the mutex
    }
    int locked;
    do {
      locked = flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (error) *error = base::os_error_text(lock_file.string(), errno);
      return std::nullopt;
    }
    struct stat held {
    }, named{};
    if (fstat(fd.get(), &held) == 0 && stat(lock_file.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock.fd_ = std::move(fd);
      return lock;
    }
  }
}

StoreLock::StoreLock(StoreLock&& other) noexcept
    : file_(std::move(other.file_)), mutex_(std::move(other.mutex_)), fd_(std::move(other.fd_)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    mutex_ = std::move(other.mutex_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

StoreLock::~StoreLock() { release(); }

void StoreLock::remove_file() {
  if (fd_) unlink(file_.c_str());
}

void StoreLock::release() {
  fd_.reset();  // closing the descriptor lets go of the flock
  if (mutex_) {
    mutex_->unlock();
    forget_mutex(file_.string(), mutex_);
  }
}

}  // namespace qor::shell
