#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "byte_window.h"
#include "control_queue.h"
#include "qor/pty/pty_state.h"

namespace qor::pty {

// The output side of one session, shared by its table entry, its session thread and its reader.
struct PtyOutput {
  std::mutex mutex;
  ByteWindow scrollback{kScrollbackBytes};
  std::uint64_t end = 0;  // bytes delivered since the session began; only grows
  bool exited = false;    // the output has ended or the start failed; never cleared
};

// One table entry.
struct PtySession {
  ControlQueue::Sender control;
  std::shared_ptr<PtyOutput> output;
};

// Everything the session thread starts with.
struct SessionStart {
  std::shared_ptr<ConsoleSystem> consoles;
  ControlQueue::Receiver control;
  std::string id;
  PtySpawnOptions options;
  base::EventSink sink;
  std::shared_ptr<PtyOutput> output;
};

// The session thread's body: opens the console, starts the shell and the reader, serves the
// control messages until a kill, until no sender is left or until the output has ended, then
// closes the console.
void run_session(SessionStart start);

}  // namespace qor::pty
