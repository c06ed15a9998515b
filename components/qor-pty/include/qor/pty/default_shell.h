#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qor::pty {

// Which program a terminal runs, and where that answer came from.
struct DefaultShell {
  std::string path;    // a full path when it was found on disk, else as given
  std::string source;  // "override", "qxs" or "os"
};

// The places the lookup reads besides the environment, so a test can point them at a fixture.
struct ShellLookupPlaces {
  std::optional<std::filesystem::path> exe_dir;  // the folder of the desktop program itself
  std::optional<std::filesystem::path> cwd;      // where the development layouts are looked for
  std::optional<std::string> account_shell;      // the login shell of the user's account

  // The running process's own places.
  static ShellLookupPlaces current();
};

// Set to a non-empty value, lets the lookup look for a development build of qxs in the folders
// above the current one. Off by default: a cloned repository must not be able to choose the shell.
inline constexpr const char* kShellDevLayoutVariable = "QUORVANE_SHELL_DEV_LAYOUT";

// The lookup, first answer wins:
//   1. a non-blank override, exactly as given                                   -> "override"
//   2. QUORVANE_SHELL_BIN, then QXS_BIN, when set and non-empty (not checked)   -> "qxs"
//   3. qxs beside the desktop program
//   4. with the developer switch only: rookar/packages/qxs/target/release/qxs, then
//      rookar/packages/desktop/resources/qxs, in the current folder and up to five above it
//   5. the per-user install: ${XDG_DATA_HOME:-~/.local/share}/Rookar/resources/qxs
//   6. qxs in a folder of PATH (absolute entries only, never the current folder)
//   7. $SHELL, then the account's login shell (each when it is an executable file), /bin/sh
//                                                                               -> "os"
// Never fails and writes nothing.
DefaultShell pty_find_default_shell(const std::optional<std::string>& override_shell);
DefaultShell find_default_shell(const std::optional<std::string>& override_shell,
                                const ShellLookupPlaces& places);

}  // namespace qor::pty
