/*
 * Picks the program a terminal runs by trying one source after another and returning at the first
 * that answers. The lookup reads environment variables directly, while the program's folder, the
 * current folder and the account's shell come in through ShellLookupPlaces, which current() fills
 * from the running process. A source that is missing or unusable is passed over without an error,
 * down to a fixed last answer.
 */
#include "qor/pty/default_shell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "qor/base/path_search.h"
#include "qor/base/utf8.h"

namespace qor::pty {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShellName = "qxs";
// The current folder and at most five above it.
constexpr int kDevLayoutFolders = 6;

// Copies the value, and keeps an unset variable (nullopt) apart from an empty one.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A path that can be examined, links followed, and names a file rather than a folder.
bool is_existing_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// $SHELL and the account's shell are only taken when they name a program by its full path.
bool is_absolute_program(const fs::path& path) {
  return path.is_absolute() && base::is_executable_file(path);
}

// The result is text, so a path that is not valid UTF-8 is converted with losses.
DefaultShell found(const fs::path& path, const char* source) {
  return {base::utf8_decode_lossy(path.native()), source};
}

std::optional<fs::path> dev_layout_shell(const fs::path& start) {
  static const std::array<fs::path, 2> kLayouts = {
      fs::path("rookar") / "packages" / "qxs" / "target" / "release" / kShellName,
      fs::path("rookar") / "packages" / "desktop" / "resources" / kShellName,
  };
  fs::path folder = start;
  for (int step = 0; step < kDevLayoutFolders; ++step) {
    for (const fs::path& layout : kLayouts) {
      fs::path candidate = folder / layout;
      if (is_existing_file(candidate)) return candidate;
    }
    // The parent of `/` is `/` again, so without this stop the root would be searched repeatedly.
    // From `/a/b` the folders tried are `/a/b`, `/a` and `/`.
    if (!folder.has_relative_path()) break;  // reached the root
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> user_install_shell() {
  fs::path data_home;
  // An empty or relative XDG_DATA_HOME counts as unset and HOME is used instead.
  if (auto xdg = env_value("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else if (auto home = env_value("HOME"); home && !home->empty()) {
    data_home = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  fs::path candidate = data_home / "Rookar" / "resources" / kShellName;
  if (is_existing_file(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace

// Whatever cannot be found out stays nullopt, and the lookup then skips the step that needs it.
ShellLookupPlaces ShellLookupPlaces::current() {
  ShellLookupPlaces places;
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) places.exe_dir = exe.parent_path();
  fs::path cwd = fs::current_path(error);
  if (!error) places.cwd = cwd;

  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, so a fixed size takes over.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry also returns 0, with a null result, hence both checks.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_shell != nullptr) {
    // The entry's strings point into `buffer`, so the shell is copied before that goes away.
    places.account_shell = std::string(result->pw_shell);
  }
  return places;
}

DefaultShell pty_find_default_shell(const std::optional<std::string>& override_shell) {
  return find_default_shell(override_shell, ShellLookupPlaces::current());
}

DefaultShell find_default_shell(const std::optional<std::string>& override_shell,
                                const ShellLookupPlaces& places) {
  // Trimming only decides whether the override is blank; surrounding spaces stay in the returned
  // path.
  if (override_shell && !base::utf8_trim(*override_shell).empty()) {
    return {*override_shell, "override"};
  }
  for (const char* name : {"QUORVANE_SHELL_BIN", "QXS_BIN"}) {
    std::optional<std::string> value = env_value(name);
    // A value that is not valid UTF-8 is skipped, and the next name is tried.
    if (value && !value->empty() && base::utf8_valid(*value)) return {*value, "qxs"};
  }
  if (places.exe_dir) {
    fs::path beside = *places.exe_dir / kShellName;
    if (is_existing_file(beside)) return found(beside, "qxs");
  }
  if (auto dev = env_value(kShellDevLayoutVariable); dev && !dev->empty() && places.cwd) {
    if (auto shell = dev_layout_shell(*places.cwd)) return found(*shell, "qxs");
  }
  if (auto shell = user_install_shell()) return found(*shell, "qxs");
  if (auto path = env_value("PATH")) {
    if (auto shell = base::find_on_path(kShellName, *path)) return found(*shell, "qxs");
  }

  // A bare name such as `zsh` is not absolute, so it falls through to the account's shell.
  if (auto shell = env_value("SHELL"); shell && is_absolute_program(*shell)) {
    return found(*shell, "os");
  }
  if (places.account_shell && is_absolute_program(*places.account_shell)) {
    return found(*places.account_shell, "os");
  }
  return {"/bin/sh", "os"};
}

}  // namespace qor::pty
