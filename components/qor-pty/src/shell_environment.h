#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qor::pty {

// A terminal's environment, built anew for every session from the desktop program's own, so a
// variable the program sets later (QUORVANE_SHELL_BIN at start, for one) is seen. TERM is set to
// xterm-256color when it is unset: the page's emulator understands that.
std::vector<std::string> shell_environment();

// The value of `name` in "NAME=value" entries.
std::optional<std::string> environment_value(const std::vector<std::string>& env,
                                             std::string_view name);

// `cwd` when it names an existing folder, else HOME of `env` when that is one, else "" (the
// desktop program's own folder).
std::string working_folder(const std::optional<std::string>& cwd,
                           const std::vector<std::string>& env);

// The program to start: a name with a slash as it stands, a bare name looked up in the PATH of
// `env` (never in the current folder, which may be a cloned repository). nullopt when a bare name
// is not on PATH.
std::optional<std::string> resolve_program(const std::string& program,
                                           const std::vector<std::string>& env);

}  // namespace qor::pty
