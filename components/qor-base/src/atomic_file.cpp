#include "qor/base/atomic_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "qor/base/atomic_temps.h"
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
// Long enough for any write to reach its rename; a sibling left longer lost its writer.
constexpr time_t kStaleTempSeconds = 60;
// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

bool is_temp_name(std::string_view name) {
  if (name.size() != kAtomicTempPrefix.size() + kTempRandomDigits + kTempSuffix.size() ||
      !name.starts_with(kAtomicTempPrefix) || !name.ends_with(kTempSuffix)) {
    return false;
  }
  std::string_view digits = name.substr(kAtomicTempPrefix.size(), kTempRandomDigits);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The file a write lands on: the folder, opened, and the name in it, with the folder's path as
// the messages name it.
struct Target {
  UniqueFd folder;
  std::string name;
  std::filesystem::path shown_folder;
};

std::optional<Target> open_target(const std::filesystem::path& path, std::string* error) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Target target{UniqueFd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                path.filename().string(), path.parent_path()};
  if (!target.folder) {
    *error = os_error_text(errno);
    return std::nullopt;
  }
  if (target.name.empty() || target.name == "." || target.name == "..") {
    *error = os_error_text(EISDIR);
    return std::nullopt;
  }
  return target;
}

// Moves `target` along the links its name is, to the file they end at (which may not exist yet).
std::optional<std::string> follow_links(Target& target) {
  for (int hops = 0;; ++hops) {
    char buffer[PATH_MAX];
    ssize_t length = readlinkat(target.folder.get(), target.name.c_str(), buffer, sizeof buffer);
    if (length < 0) {
      // Not a link, or nothing there: this is the file to write.
      if (errno == EINVAL || errno == ENOENT) return std::nullopt;
      return os_error_text(errno);
    }
    if (static_cast<std::size_t>(length) == sizeof buffer) return os_error_text(ENAMETOOLONG);
    if (hops == kMaxLinkHops) return os_error_text(ELOOP);
    std::filesystem::path next(std::string(buffer, static_cast<std::size_t>(length)));
    std::filesystem::path folder = next.parent_path();
    if (folder.empty()) folder = ".";
    // A relative link is read from the folder that holds it, which is the descriptor held.
    UniqueFd next_folder(
        openat(target.folder.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next_folder) return os_error_text(errno);
    target.folder = std::move(next_folder);
    target.name = next.filename().string();
    target.shown_folder =
        next.is_absolute() ? next.parent_path() : target.shown_folder / next.parent_path();
    if (target.name.empty() || target.name == "." || target.name == "..") {
      return os_error_text(EISDIR);
    }
  }
}

}  // namespace

void sweep_stale_temps_in(int folder) {
  UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* dir = fdopendir(listing.get());
  if (dir == nullptr) return;
  listing.release();  // the stream owns it now
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  while (dirent* entry = readdir(dir)) {
    if (!is_temp_name(entry->d_name)) continue;
    struct stat st {};
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (now.tv_sec - st.st_mtim.tv_sec > kStaleTempSeconds) unlinkat(folder, entry->d_name, 0);
  }
  closedir(dir);
}

namespace {

enum class Flavour { kPlain, kStoreFile };

std::optional<std::string> write_sibling_and_place(int dir, const std::string& name,
                                                   std::string_view bytes,
                                                   const std::filesystem::path& path,
                                                   const std::filesystem::path& shown_folder,
                                                   std::optional<unsigned> mode, bool* existed);

std::optional<std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                        std::optional<unsigned> mode, Flavour flavour,
                                        StaleTemps stale) {
  std::string error;
  std::optional<Target> target = open_target(path, &error);
  if (!target) return failure(path, error);
  if (flavour == Flavour::kStoreFile) {
    if (auto failed = follow_links(*target)) return failure(path, *failed);
    // The rename would replace the file whatever its mode says; a file the user keeps from
    // being written stays as it is.
    if (faccessat(target->folder.get(), target->name.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno != ENOENT) {
      return failure(path, os_error_text(errno));
    }
    if (stale == StaleTemps::kSweep) sweep_stale_temps_in(target->folder.get());
  }
  return write_sibling_and_place(target->folder.get(), target->name, bytes, path,
                                 target->shown_folder, mode, nullptr);
}

// The sibling write shared by both placings: `existed` null replaces whatever is at `name`;
// otherwise the sibling only takes a free name, and *existed tells whether the name was taken.
// A failure before the rename names the sibling (in `shown_folder`, the path of `dir`), the file
// that failed; a failed rename names `path`.
std::optional<std::string> write_sibling_and_place(int dir, const std::string& name,
                                                   std::string_view bytes,
                                                   const std::filesystem::path& path,
                                                   const std::filesystem::path& shown_folder,
                                                   std::optional<unsigned> mode, bool* existed) {
  const char* name_text = name.c_str();

  mode_t file_mode;
  if (mode) {
    file_mode = static_cast<mode_t>(*mode) & 07777;
  } else {
    struct stat st {};
    if (fstatat(dir, name_text, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      file_mode = st.st_mode & 07777;
    } else {
      file_mode = 0666 & ~current_umask();
    }
  }

  // A random name, so two writers of the same file (or a stale leftover) never share a sibling.
  std::string temp =
      fmt::format("{}{}{}", kAtomicTempPrefix, random_hex(kTempRandomDigits / 2), kTempSuffix);
  // Created 0600 whatever the final mode, so a credential never sits readable in the sibling.
  UniqueFd fd(
      openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  const std::filesystem::path temp_shown = shown_folder / temp;
  if (!fd) return failure(temp_shown, os_error_text(errno));
  auto give_up = [&](const std::filesystem::path& failed_file, std::string reason) {
    fd.reset();
    unlinkat(dir, temp.c_str(), 0);
    return failure(failed_file, reason);
  };
  if (auto failed = write_all(fd.get(), bytes)) return give_up(temp_shown, *failed);
  if (fchmod(fd.get(), file_mode) != 0) return give_up(temp_shown, os_error_text(errno));
  if (fsync(fd.get()) != 0) return give_up(temp_shown, os_error_text(errno));
  if (close(fd.release()) != 0) return give_up(temp_shown, os_error_text(errno));
  if (existed != nullptr) {
    *existed = false;
    // RENAME_NOREPLACE: whatever holds the name, a dangling link included, stays as it is, even
    // when it appeared after any check the caller made.
    if (renameat2(dir, temp.c_str(), dir, name_text, RENAME_NOREPLACE) != 0) {
      if (errno != EEXIST) return give_up(path, os_error_text(errno));
      *existed = true;
      unlinkat(dir, temp.c_str(), 0);
      return std::nullopt;
    }
  } else if (renameat(dir, temp.c_str(), dir, name_text) != 0) {
    return give_up(path, os_error_text(errno));
  }
  // The rename is only durable once the folder entry is on disk; a folder that cannot be opened
  // or flushed (some file systems refuse) does not undo a write that has already happened.
  UniqueFd flush(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (flush) fsync(flush.get());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_file_atomic_in(int dir, const std::string& name,
                                                std::string_view bytes,
                                                const std::filesystem::path& path,
                                                std::optional<unsigned> mode) {
  return write_sibling_and_place(dir, name, bytes, path, path.parent_path(), mode, nullptr);
}

std::optional<std::string> write_new_file_atomic_in(int dir, const std::string& name,
                                                    std::string_view bytes,
                                                    const std::filesystem::path& path,
                                                    bool* existed) {
  return write_sibling_and_place(dir, name, bytes, path, path.parent_path(), std::nullopt, existed);
}

std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes, std::optional<unsigned> mode) {
  return write_atomic(path, bytes, mode, Flavour::kPlain, StaleTemps::kCallerSweeps);
}

std::optional<std::string> write_store_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   std::optional<unsigned> mode, StaleTemps stale) {
  return write_atomic(path, bytes, mode, Flavour::kStoreFile, stale);
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error,
                                     std::size_t max_bytes) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  // Judged before the open as well as after it: opening a device can act (a watchdog arms, a
  // tape rewinds), and a FIFO's reader would wait for a writer for ever.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegularFileText));
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(os_error_text(errno));
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegularFileText));
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail(too_large_text(static_cast<std::uint64_t>(info.st_size), max_bytes));
  }
  return read_to_end(fd.get(), error, max_bytes);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::string* error,
                                          std::size_t max_bytes) {
  std::optional<std::string> text = read_file(path, error, max_bytes);
  if (text && !utf8_valid(*text)) {
    if (error) *error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return text;
}

}  // namespace qor::base
