#include "qor/pty/pty_state.h"

#include <thread>

#include "qor/base/random.h"
#include "qor/base/utf8.h"
#include "qor/pty/console.h"
#include "session.h"

namespace qor::pty {

PtyState::PtyState() : PtyState(system_consoles()) {}

PtyState::PtyState(std::shared_ptr<ConsoleSystem> consoles) : consoles_(std::move(consoles)) {}

// Dropping the entries drops the last senders: every session thread then closes its console.
PtyState::~PtyState() = default;

std::string pty_session_spawn(PtyState& state, PtySpawnOptions options, base::EventSink sink) {
  std::string id = base::uuid_v4();
  auto [sender, receiver] = ControlQueue::open();
  auto output = std::make_shared<PtyOutput>();
  // Queued before the session thread exists, so it is the first thing the console gets.
  if (options.initial_input) sender.send(PtyWrite{*options.initial_input});

  SessionStart start{state.consoles_,    std::move(receiver), id,
                     std::move(options), std::move(sink),     output};
  std::thread(run_session, std::move(start)).detach();

  std::lock_guard lock(state.mutex_);
  state.sessions_[id] = std::make_shared<PtySession>(PtySession{sender, std::move(output)});
  return id;
}

namespace {

using SessionTable = std::map<std::string, std::shared_ptr<PtySession>, std::less<>>;

// Queues while holding the table lock, so a kill cannot slip between the lookup and the send.
std::optional<std::string> send_control(SessionTable& sessions, std::mutex& mutex,
                                        std::string_view id, PtyControl message) {
  std::lock_guard lock(mutex);
  auto found = sessions.find(id);
  if (found == sessions.end()) return std::string(kSessionNotFound);
  return found->second->control.send(std::move(message));
}

}  // namespace

std::optional<std::string> pty_session_write(PtyState& state, std::string_view id,
                                             std::string bytes) {
  return send_control(state.sessions_, state.mutex_, id, PtyWrite{std::move(bytes)});
}

std::optional<std::string> pty_session_resize(PtyState& state, std::string_view id,
                                              std::uint16_t cols, std::uint16_t rows) {
  return send_control(state.sessions_, state.mutex_, id, PtyResize{cols, rows});
}

void pty_session_kill(PtyState& state, std::string_view id) {
  std::shared_ptr<PtySession> session;
  {
    std::lock_guard lock(state.mutex_);
    auto found = state.sessions_.find(id);
    if (found == state.sessions_.end()) return;
    session = std::move(found->second);
    state.sessions_.erase(found);
    session->control.kill();
  }
}

std::optional<PtySnapshot> pty_session_snapshot(PtyState& state, std::string_view id) {
  std::string bytes;
  PtySnapshot snapshot;
  {
    std::lock_guard lock(state.mutex_);
    auto found = state.sessions_.find(id);
    if (found == state.sessions_.end()) return std::nullopt;
    PtyOutput& output = *found->second->output;
    std::lock_guard output_lock(output.mutex);
    bytes = output.scrollback.copy();
    snapshot.end = output.end;
    snapshot.alive = !output.exited;
  }
  // The whole window at once: a character that two blocks shared comes out whole.
  snapshot.data = base::utf8_decode_lossy(bytes);
  return snapshot;
}

}  // namespace qor::pty
