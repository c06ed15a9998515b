#pragma once
// The desktop's side of the agent host tools: the operations the shell carries out for an agent
// (searches, diagnostics, the editor state, command output for the page, the shell setting and
// the terminal tabs). The shell implements it once; every session's host tools share it, so each
// operation may be called from several threads at once. Each works on the workspace root it is
// given, which is the calling session's root.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "qor/agent/rpc_error.h"
#include "qor/base/outcome.h"

namespace qor::agent {

using HostValue = base::Outcome<nlohmann::json, RpcError>;

// A terminal as the host read it: what it has printed so far and whether its shell still runs.
struct TerminalRead {
  std::string output;
  bool running = false;
};

class AgentHost {
 public:
  virtual ~AgentHost() = default;

  // {"paths": [...]} of files whose names match `query`, at most `limit`.
  virtual HostValue search_files(const std::filesystem::path& root, const std::string& query,
                                 std::uint64_t limit) = 0;
  // {"matches": [{path, line, ...}]}; reads query, limit, caseSensitive, isRegex and glob from
  // `params` itself and refuses a missing query.
  virtual HostValue search_content(const std::filesystem::path& root,
                                   const nlohmann::json& params) = 0;
  // The diagnostics of `path`, or of every open file when it is absent.
  virtual HostValue diagnostics(const std::filesystem::path& root,
                                const std::optional<std::string>& path) = 0;
  virtual HostValue editor_state(const std::filesystem::path& root) = 0;
  // What a running command printed, relayed to the page in order and in batches: `text` is a
  // piece of the stream ("stdout" or "stderr") as the command wrote it, its lines ending in "\n";
  // a piece may end inside a line, which the next piece of the stream goes on with.
  virtual void command_output(const std::string& session_id, std::string_view stream,
                              std::string_view text) = 0;
  // The `shell` setting, trimmed, or nothing when it is unset or blank.
  virtual std::optional<std::string> shell_setting() = 0;
  // Opens a terminal tab running `command` with `program` in `cwd`; answers the terminal's id.
  virtual base::Outcome<std::string, RpcError> open_terminal(const std::string& session_id,
                                                             const std::string& command,
                                                             const std::filesystem::path& cwd,
                                                             const std::string& title,
                                                             const std::string& program) = 0;
  // Nothing when the host has no such terminal (any more).
  virtual std::optional<TerminalRead> terminal_read(const std::string& terminal_id) = 0;
  // False when the bytes could not be written (the terminal ended or is unknown).
  virtual bool terminal_write(const std::string& terminal_id, std::string_view bytes) = 0;
  virtual void terminal_close(const std::string& terminal_id) = 0;

  // Runs `work` where the desktop keeps work that blocks on files and searches (the shell's
  // blocking pool). The host tools send their quick, reading calls here; the ones that wait on
  // the user or on a command get threads of their own so they cannot take the pool's workers.
  // The default starts a thread for each call.
  virtual void run_blocking(std::function<void()> work);
};

}  // namespace qor::agent
