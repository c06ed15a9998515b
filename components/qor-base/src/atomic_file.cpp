#include "qor/base/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "qor/base/fd_io.h"
#include "qor/base/os_error.h"
#include "qor/base/random.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"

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

std::string failure(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("could not write {}: {}", path.string(), reason);
}

constexpr std::size_t kTempRandomDigits = 16;
constexpr std::string_view kTempSuffix = ".tmp";

}  // namespace

std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes, std::optional<unsigned> mode) {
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
  std::filesystem::path temp = folder / fmt::format("{}{}{}", kAtomicTempPrefix,
                                                    random_hex(kTempRandomDigits / 2), kTempSuffix);

  // Created 0600 whatever the final mode, so a credential never sits readable in the sibling.
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return failure(path, os_error_text(errno));
  auto give_up = [&](std::string reason) {
    fd.reset();
    unlink(temp.c_str());
    return failure(path, reason);
  };
  if (auto failed = write_all(fd.get(), bytes)) return give_up(*failed);
  if (fchmod(fd.get(), file_mode) != 0) return give_up(os_error_text(errno));
  if (fsync(fd.get()) != 0) return give_up(os_error_text(errno));
  if (close(fd.release()) != 0) return give_up(os_error_text(errno));
  if (rename(temp.c_str(), path.c_str()) != 0) return give_up(os_error_text(errno));
  // The rename is only durable once the folder entry is on disk; a folder that cannot be opened
  // or flushed (some file systems refuse) does not undo a write that has already happened.
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (error) *error = os_error_text(errno);
    return std::nullopt;
  }
  return read_to_end(fd.get(), error);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::string* error) {
  std::optional<std::string> text = read_file(path, error);
  if (text && !utf8_valid(*text)) {
    if (error) *error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return text;
}

}  // namespace qor::base
