#include "qor/base/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "qor/base/os_error.h"
#include "qor/base/random.h"

namespace qor::base {
namespace {

// The current umask, read from /proc so no other thread ever sees a changed mask (umask() has
// no read-only form). 022 when it cannot be read.
mode_t current_umask() {
  std::string error;
  std::optional<std::string> status = read_file("/proc/self/status", &error);
  if (status) {
    std::size_t at = status->find("\nUmask:");
    if (at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
    }
  }
  return 022;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string failure(const std::filesystem::path& path, int error_number) {
  return fmt::format("could not write {}: {}", path.string(), os_error_text(error_number));
}

}  // namespace

std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             std::optional<unsigned> mode) {
  mode_t file_mode;
  if (mode) {
    file_mode = static_cast<mode_t>(*mode) & 07777;
  } else {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      file_mode = st.st_mode & 07777;
    } else {
      file_mode = 0666 & ~current_umask();
    }
  }

  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // A random name, so two writers of the same file (or a stale leftover) never share a sibling.
  std::filesystem::path temp =
      folder / fmt::format(".{}.{}.tmp", path.filename().string(), random_hex(8));

  // Created 0600 whatever the final mode, so a credential never sits readable in the sibling.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure(path, errno);
  auto give_up = [&](int error_number) {
    close(fd);
    unlink(temp.c_str());
    return failure(path, error_number);
  };
  if (!write_all(fd, bytes)) return give_up(errno);
  if (fchmod(fd, file_mode) != 0) return give_up(errno);
  if (fsync(fd) != 0) return give_up(errno);
  if (close(fd) != 0) {
    int error_number = errno;
    unlink(temp.c_str());
    return failure(path, error_number);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int error_number = errno;
    unlink(temp.c_str());
    return failure(path, error_number);
  }
  // The rename is only durable once the folder entry is on disk; a folder that cannot be opened
  // or flushed (some file systems refuse) does not undo a write that has already happened.
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = os_error_text(errno);
    return std::nullopt;
  }
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = os_error_text(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace qor::base
