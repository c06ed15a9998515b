#pragma once

// The agent supervisor: the one task of a process that owns every agent session. Page commands
// never touch a session themselves; each puts one AgentCommand on the supervisor's queue through
// the AgentRuntime handle and, where it needs an answer, gets it through the Reply inside the
// command. Sessions report to the page through the event sink: agent:state, agent:update and
// agent:log, every payload carrying sessionId.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "qor/agent/permission.h"
#include "qor/agent/protocol.h"
#include "qor/agent/session_tools.h"
#include "qor/base/event_sink.h"
#include "qor/base/one_shot.h"
#include "qor/base/outcome.h"

namespace boost::asio {
class io_context;
}

namespace qor::agent {

// The ten flags that bound what a session's agent may do: the two approval options, backupEdits
// and the seven guardrails.
using SessionPolicy = ApprovalPolicy;

// The time limits of a session's life. Tests shorten them.
struct AgentTimings {
  std::chrono::milliseconds initialize_limit{30000};  // sending initialize and its answer
  std::chrono::milliseconds cancel_grace{5000};       // after session/cancel, before the kill
  std::chrono::milliseconds shutdown_grace{3000};     // after shutdown, before the kill
};

// A one-shot answer to a command (see base::OneShot).
template <class T>
using Reply = base::OneShot<T>;

using StartOutcome = base::Outcome<InitializeResult, std::string>;
using PromptOutcome = base::Outcome<nlohmann::json, std::string>;

namespace command {
struct Start {
  std::string session_id;
  AgentSpec spec;
  std::filesystem::path workspace_root;
  SessionPolicy policy;
  bool resume = false;
  Reply<StartOutcome> reply;
};
struct OpenInProcess {
  std::string session_id;
  std::filesystem::path workspace_root;
  SessionPolicy policy;
  Reply<std::monostate> reply;  // never fails
};
struct ToolCall {
  std::string session_id;
  std::string method;
  nlohmann::json params;
  Reply<HostToolOutcome> reply;
};
struct Prompt {
  std::string session_id;
  nlohmann::json prompt;
  nlohmann::json context;
  nlohmann::json options;
  Reply<PromptOutcome> reply;
};
struct Cancel {
  std::string session_id;
};
struct PermissionAnswer {
  std::string session_id;
  std::uint64_t request_id = 0;
  std::uint8_t outcome = 3;  // 0 to 2 allow (once, session, host), 3 refuses, 4 queues
};
struct Unlock {
  std::string session_id;
  std::string path;
};
struct AllowOutside {
  std::string session_id;
  std::string path;
};
struct SetPolicy {
  std::string session_id;
  SessionPolicy policy;
};
struct Stop {
  std::string session_id;
};
}  // namespace command

using AgentCommand =
    std::variant<command::Start, command::OpenInProcess, command::ToolCall, command::Prompt,
                 command::Cancel, command::PermissionAnswer, command::Unlock, command::AllowOutside,
                 command::SetPolicy, command::Stop>;

// The shared handle to the supervisor: the sending end of its unbounded queue. The supervisor
// ends, and lets go of every session, once the last handle is gone.
class AgentRuntime {
 public:
  virtual ~AgentRuntime() = default;
  // Queues one command without waiting; false when the supervisor has ended. Any thread.
  virtual bool submit(AgentCommand command) = 0;
  // The end of the process: every session's agent gets shutdown and up to the shutdown grace to
  // end by itself, then is killed; the sessions leave the table. `done` runs once each agent has
  // ended (at once when there is none, or the supervisor has ended). Any thread; never waits.
  virtual void shut_down_all(std::function<void()> done) = 0;
};

// How a command sent with agent_request ends: the value, or nothing together with the failure
// sentence.
template <class T>
using AgentAnswered = std::function<void(std::optional<T> value, std::string_view failure)>;

// Sends the command `make` builds around its Reply and hands its end to `answered` exactly once:
// the value, or "agent supervisor is not running" when the supervisor has ended, or "agent
// supervisor dropped the request" when it gave the request up unanswered. `answered` runs on the
// thread that answers, or on this one when the send fails.
template <class T>
void agent_request(AgentRuntime& runtime, const std::function<AgentCommand(Reply<T>)>& make,
                   AgentAnswered<T> answered) {
  static constexpr std::string_view kNotRunning = "agent supervisor is not running";
  static constexpr std::string_view kDropped = "agent supervisor dropped the request";
  // A refused send destroys the command, and with it the reply, before submit() returns: that
  // must read as "not running", not as a dropped request. So a drop is held back until the send
  // is known to have succeeded.
  struct Pending {
    std::mutex mutex;
    bool sent_known = false;
    bool dropped_early = false;
    bool done = false;
    AgentAnswered<T> answered;
    void finish(std::optional<T> value, std::string_view failure) {
      {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
      }
      answered(std::move(value), failure);
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->answered = std::move(answered);
  Reply<T> reply([pending](std::optional<T> value) {
    if (value) return pending->finish(std::move(value), {});
    {
      std::lock_guard lock(pending->mutex);
      if (!pending->sent_known) {
        pending->dropped_early = true;
        return;
      }
    }
    pending->finish(std::nullopt, kDropped);
  });
  bool sent = runtime.submit(make(std::move(reply)));
  bool dropped = false;
  {
    std::lock_guard lock(pending->mutex);
    pending->sent_known = true;
    dropped = pending->dropped_early;
  }
  if (!sent) {
    pending->finish(std::nullopt, kNotRunning);
  } else if (dropped) {
    pending->finish(std::nullopt, kDropped);
  }
}

// Starts the supervisor as a task on `io` (which runs it on its threads) and gives its handle.
// `tools` makes each session's host-tool context; `sink` carries every event of every session.
std::shared_ptr<AgentRuntime> agent_state_new(boost::asio::io_context& io, base::EventSink sink,
                                              HostToolsFactory tools, AgentTimings timings = {});

}  // namespace qor::agent
