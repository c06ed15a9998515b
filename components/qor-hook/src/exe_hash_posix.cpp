#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "qor/base/hex.h"
#include "qor/base/os_error.h"
#include "qor/base/sha256.h"
#include "qor/base/unique_fd.h"
#include "qor/hook/exe_hash.h"

namespace qor::hook {

namespace {

constexpr std::size_t kBlock = 1 << 20;

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd polls readable once its process has ended.
bool still_running(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace

std::optional<std::string> ExeHashCache::find(dev_t dev, ino_t ino, off_t size,
                                              long long mtime_ns) const {
  std::lock_guard lock(mutex_);
  auto it = hashes_.find({dev, ino, size, mtime_ns});
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

void ExeHashCache::put(dev_t dev, ino_t ino, off_t size, long long mtime_ns, std::string hash) {
  std::lock_guard lock(mutex_);
  hashes_[{dev, ino, size, mtime_ns}] = std::move(hash);
}

std::optional<std::string> sha256_of_fd(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> block(kBlock);
  base::Sha256Stream digest;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  return base::hex_lower(digest.finish());
}

std::optional<MeasuredExe> measure_process_exe(pid_t pid, ExeHashCache& cache, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<MeasuredExe> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  if (pid <= 0) return fail("the peer has no process id");
  base::UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) return fail(base::os_error_text("pidfd_open", errno));
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  base::UniqueFd exe(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  if (!exe) return fail(base::os_error_text(link, errno));
  std::error_code ec;
  std::string path = std::filesystem::read_symlink(link, ec).string();
  // The pidfd named the process before the open; if it still runs, the file is that process's.
  if (!still_running(pidfd.get())) return fail("the peer's process ended");
  struct stat st {};
  if (::fstat(exe.get(), &st) != 0) return fail(base::os_error_text(link, errno));
  if (!S_ISREG(st.st_mode)) return fail(link + " is not a regular file");
  long long mtime_ns =
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (auto known = cache.find(st.st_dev, st.st_ino, st.st_size, mtime_ns)) {
    return MeasuredExe{std::move(path), std::move(*known)};
  }
  auto hash = sha256_of_fd(exe.get());
  if (!hash) return fail(base::os_error_text(link, errno));
  cache.put(st.st_dev, st.st_ino, st.st_size, mtime_ns, *hash);
  return MeasuredExe{std::move(path), std::move(*hash)};
}

}  // namespace qor::hook
