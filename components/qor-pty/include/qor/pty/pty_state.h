#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/event_sink.h"

namespace qor::pty {

class ConsoleSystem;
struct PtyOutput;
struct PtySession;

// What a terminal session is started with.
struct PtySpawnOptions {
  std::optional<std::string> cwd;            // the folder to start in
  std::optional<std::string> shell;          // override for the default shell lookup
  std::optional<std::string> initial_input;  // typed into the console before anything else
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

// The retained end of a session's output.
struct PtySnapshot {
  std::string data;       // the last (at most 65,536) bytes read, as text
  std::uint64_t end = 0;  // stream position just past `data`
  bool alive = false;     // the output has not ended
};

inline constexpr std::size_t kScrollbackBytes = 65536;
inline constexpr std::size_t kReadBlockBytes = 8192;
inline constexpr std::string_view kSessionNotFound = "PTY session not found";

// The terminal sessions of the process by id. Each session runs on two threads of its own (the
// session thread, which owns the console and the shell, and the reader thread), so nothing here
// waits for a console. All operations are safe to call from any thread.
//
// Events, through the sink given at spawn:
//   pty:data {id, data, offset}  one block of output; offset is its first byte's stream position
//   pty:exit {id, code: null}    once, when the output has ended or the start failed early
class PtyState {
 public:
  PtyState();  // the operating system's pseudo terminals
  explicit PtyState(std::shared_ptr<ConsoleSystem> consoles);
  ~PtyState();
  PtyState(const PtyState&) = delete;
  PtyState& operator=(const PtyState&) = delete;

 private:
  friend std::string pty_session_spawn(PtyState&, PtySpawnOptions, base::EventSink);
  friend std::optional<std::string> pty_session_write(PtyState&, std::string_view, std::string);
  friend std::optional<std::string> pty_session_resize(PtyState&, std::string_view, std::uint16_t,
                                                       std::uint16_t);
  friend void pty_session_kill(PtyState&, std::string_view);
  friend std::optional<PtySnapshot> pty_session_snapshot(PtyState&, std::string_view);

  std::shared_ptr<ConsoleSystem> consoles_;
  std::mutex mutex_;  // taken before any session's output lock, never after
  std::map<std::string, std::shared_ptr<PtySession>, std::less<>> sessions_;
};

// Starts a session and gives its new id (a random version-4 UUID) at once; the console and the
// shell are opened on the session thread, whose failures end the session instead (it stays listed,
// not alive, until killed).
std::string pty_session_spawn(PtyState& state, PtySpawnOptions options, base::EventSink sink);

// Queue bytes to type / a new size. Give nothing, or the failure: kSessionNotFound, "sending on a
// full channel" (256 messages waiting) or "sending on a closed channel" (the session has ended).
std::optional<std::string> pty_session_write(PtyState& state, std::string_view id,
                                             std::string bytes);
std::optional<std::string> pty_session_resize(PtyState& state, std::string_view id,
                                              std::uint16_t cols, std::uint16_t rows);

// Removes the session and ends its shell (with the shell's process group); an unknown id does
// nothing. Its pty:exit follows once the console has closed.
void pty_session_kill(PtyState& state, std::string_view id);

// The session's retained output, or nullopt for an unknown id.
std::optional<PtySnapshot> pty_session_snapshot(PtyState& state, std::string_view id);

}  // namespace qor::pty
