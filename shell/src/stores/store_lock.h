#pragma once

// The lock that keeps two writers of one store folder apart: the windows of this program are
// separate processes sharing the application-data folder, and each runs its store jobs on a pool
// of threads. Holding a StoreLock means holding both an in-process mutex for the lock file's path
// and an exclusive flock on the lock file itself.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qor/base/unique_fd.h"

namespace qor::shell {

class StoreLock {
 public:
  // Blocks until the lock of `lock_file` is held (the file is created 0600 when missing; its folder
  // must exist). Gives nothing, with the reason through `error`, when the file cannot be opened or
  // locked. Safe for concurrent use by multiple threads.
  static std::optional<StoreLock> acquire(const std::filesystem::path& lock_file,
                                          std::string* error);

  StoreLock(StoreLock&&) noexcept;
  StoreLock& operator=(StoreLock&&) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();

  // Deletes the lock file while the lock is still held, for a store folder that is gone. A waiter
  // in another process then finds its file unlinked and locks a fresh one instead.
  void remove_file();

 private:
  StoreLock() = default;
  void release();

  std::filesystem::path file_;
  std::shared_ptr<std::mutex> mutex_;
  base::UniqueFd fd_;
};

}  // namespace qor::shell
