#pragma once

// The debug session task: the one task of a window that runs every debug session. Debug commands
// never speak to an adapter themselves; each puts one DapCommand on the task's queue through the
// DapSupervisor handle and, where it needs an answer, waits on the one-shot inside the command.
// The task serves the commands one at a time, for all sessions together, in the order they came.
// Adapters' events reach the page through the event sink as dap:* events.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "qor/base/event_sink.h"
#include "qor/base/one_shot.h"
#include "qor/base/outcome.h"
#include "qor/dap/records.h"

namespace boost::asio {
class io_context;
}

namespace qor::dap {

using LaunchOutcome = base::Outcome<std::monostate>;
using ValueOutcome = base::Outcome<nlohmann::json>;
using FramesOutcome = base::Outcome<std::vector<DapStackFrame>>;
using VariablesOutcome = base::Outcome<std::vector<DapVariable>>;

namespace command {
struct Launch {
  std::string session_id;
  LaunchConfig config;
  std::string root;
  base::OneShot<LaunchOutcome> reply;
};
struct SetBreakpoints {
  std::string session_id;
  std::vector<SourceBreakpoint> breakpoints;
  base::OneShot<ValueOutcome> reply;
};
struct StackTrace {
  std::string session_id;
  std::uint64_t thread_id = 0;
  base::OneShot<FramesOutcome> reply;
};
struct Scopes {
  std::string session_id;
  std::uint64_t frame_id = 0;
  base::OneShot<ValueOutcome> reply;
};
struct Variables {
  std::string session_id;
  std::uint64_t variables_reference = 0;
  base::OneShot<VariablesOutcome> reply;
};
// The step kinds name the thread of the session's last stop (0 before any).
struct Continue {
  std::string session_id;
};
struct Next {
  std::string session_id;
};
struct StepIn {
  std::string session_id;
};
struct StepOut {
  std::string session_id;
};
struct Pause {
  std::string session_id;
};
struct Terminate {
  std::string session_id;
  // Not 0 when the adapter itself announced its end: only the session still run by that adapter
  // is dropped, never one launched under the same id since.
  std::uint64_t adapter = 0;
};
}  // namespace command

using DapCommand =
    std::variant<command::Launch, command::SetBreakpoints, command::StackTrace, command::Scopes,
                 command::Variables, command::Continue, command::Next, command::StepIn,
                 command::StepOut, command::Pause, command::Terminate>;

// The time limits of the bridge. Tests shorten them.
struct DapTimings {
  // An awaited request's answer, counted from its hand-over to the writer.
  std::chrono::milliseconds request{10000};
  // The adapter's initialized event after the launch request went out.
  std::chrono::milliseconds initialized{10000};
  // An adapter still running this long after its session was dropped, or after its output
  // ended, is killed with its process group.
  std::chrono::milliseconds linger{5000};
};

// The shared handle to the session task: the sending end of its unbounded queue. The task ends,
// and drops every session, once the last handle is gone.
class DapSupervisor {
 public:
  virtual ~DapSupervisor() = default;
  // Queues one command without waiting. False when the task has ended; the command, and any
  // one-shot in it, is then dropped. Any thread.
  virtual bool send(DapCommand command) = 0;
};

// Starts the session task on `io` and gives its handle. `sink` carries every adapter's events.
std::shared_ptr<DapSupervisor> dap_session_start(boost::asio::io_context& io, base::EventSink sink,
                                                 DapTimings timings = {});

}  // namespace qor::dap
