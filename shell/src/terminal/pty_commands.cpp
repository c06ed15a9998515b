// The page's terminal commands. Each reads its arguments in their fixed order and hands the work
// to the terminal component; none of them waits for a console.

#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "core/command.h"
#include "core/events.h"
#include "qor/pty/default_shell.h"
#include "settings/settings_state.h"
#include "states/pty_state.h"

namespace qor::shell {
namespace {

nlohmann::json pty_spawn(Invocation& call) {
  pty::PtySpawnOptions options;
  // The folder and the shell may be left out; the size is always asked for.
  options.cwd = call.opt<std::string>("cwd");
  options.shell = call.opt<std::string>("shell");
  options.cols = call.arg<std::uint16_t>("cols");
  options.rows = call.arg<std::uint16_t>("rows");
  PtyState& state = call.state<PtyState>("pty");
  // The session is given the event sink at its start, as this command returns only the id. The
  // page passes that id back to write, resize, kill or take a snapshot.
  std::string id = pty::pty_session_spawn(state, std::move(options), emit_sink());
  app_log("pty", LogLevel::info, "PTY spawned: " + id);
  return id;
}

nlohmann::json pty_write(Invocation& call) {
  auto id = call.arg<std::string>("id");
  auto data = call.arg<std::string>("data");
  PtyState& state = call.state<PtyState>("pty");
  // A failure comes back as text, not as an exception, and has to be thrown here to reach the page
  // as a command error. The data is moved because nothing uses it afterwards.
  if (auto error = pty::pty_session_write(state, id, std::move(data))) throw CommandError(*error);
  return nullptr;
}

nlohmann::json pty_resize(Invocation& call) {
  auto id = call.arg<std::string>("id");
  auto cols = call.arg<std::uint16_t>("cols");
  auto rows = call.arg<std::uint16_t>("rows");
  PtyState& state = call.state<PtyState>("pty");
  // Reports failure in the same way as pty_write.
  if (auto error = pty::pty_session_resize(state, id, cols, rows)) throw CommandError(*error);
  return nullptr;
}

nlohmann::json pty_kill(Invocation& call) {
  auto id = call.arg<std::string>("id");
  PtyState& state = call.state<PtyState>("pty");
  // Logged before the call, so the line records the request and appears whether or not a session
  // has this id.
  app_log("pty", LogLevel::info, "PTY killed: " + id);
  // No result is looked at here, so the page gets null for an unknown id too.
  pty::pty_session_kill(state, id);
  return nullptr;
}

nlohmann::json pty_snapshot(Invocation& call) {
  auto id = call.arg<std::string>("id");
  PtyState& state = call.state<PtyState>("pty");
  auto snapshot = pty::pty_session_snapshot(state, id);
  // Unlike a kill, a snapshot of an unknown id is an error, as there is nothing to answer with.
  if (!snapshot) throw CommandError(std::string(pty::kSessionNotFound));
  // The three values come from one snapshot call, so they describe the session together.
  return {{"alive", snapshot->alive}, {"data", std::move(snapshot->data)}, {"end", snapshot->end}};
}

nlohmann::json pty_default_shell(Invocation& call) {
  // Only the copy is made under the settings lock; the lookup reads the disk outside it.
  std::optional<std::string> shell = call.state<SettingsState>("state").clone().shell;
  // The shell from the settings may be unset; the lookup takes it either way and also reports the
  // source of the path it chose.
  pty::DefaultShell found = pty::pty_find_default_shell(shell);
  return {{"path", std::move(found.path)}, {"source", std::move(found.source)}};
}

}  // namespace

QOR_REGISTER_COMMAND(pty_spawn, pty_spawn);
QOR_REGISTER_COMMAND(pty_write, pty_write);
QOR_REGISTER_COMMAND(pty_resize, pty_resize);
QOR_REGISTER_COMMAND(pty_kill, pty_kill);
QOR_REGISTER_COMMAND(pty_snapshot, pty_snapshot);
QOR_REGISTER_COMMAND(pty_default_shell, pty_default_shell);

}  // namespace qor::shell
