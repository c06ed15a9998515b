#pragma once
// Running an agent's command line through the user's shell: the program and arguments, the
// captured output kept as a bounded tail, and terminal/run.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/agent/host_tools.h"

namespace qor::agent {

struct ShellCommand {
  std::string program;
  std::vector<std::string> args;
};

// The configured shell (trimmed) or /bin/sh, with the arguments its kind takes: "-c" and the
// command for POSIX shells, "-NoProfile -Command" for PowerShell.
ShellCommand shell_command_line(const std::optional<std::string>& shell, std::string_view command);

// The tail of one output stream: at most `kKeptBytes` bytes, and how many were dropped before it.
struct CapturedStream {
  static constexpr std::size_t kKeptBytes = 131072;
  std::string tail;
  std::uint64_t dropped = 0;
  void append(std::string_view bytes);
};

// The capture as reply text: invalid UTF-8 replaced, and "…[N bytes truncated]…" and a line feed
// before a cut tail. `cut` tells whether anything was left out.
std::string stream_text(const CapturedStream& capture, bool* cut);

// True when `text` holds " word " or " word\n".
bool contains_word(std::string_view text, std::string_view word);

// Whether a command line looks like a dev server or a watcher (npm run dev, vite, --watch ...).
bool looks_long_running(std::string_view command);

// The working folder of terminal/run and terminal/start: the session root for an absent, empty or
// "." cwd, else the sandbox's resolution of it; a refusal comes back as the agent's error.
base::Outcome<std::filesystem::path, RpcError> command_cwd(HostTools& tools,
                                                           const nlohmann::json& params);

// Asks the user (or the session's policy) whether `command` may run in `cwd`; true when approved.
bool approve_command(HostTools& tools, const std::string& command, const std::filesystem::path& cwd,
                     bool background);

HostToolOutcome host_terminal_run(HostTools& tools, const nlohmann::json& params);

}  // namespace qor::agent
