#pragma once

// The handler contract: how a command of command_table.inc is written and registered.
//
// A handler is a function `nlohmann::json handler(Invocation& call)`, registered by the file that
// owns the command with one line at namespace scope:
//
//     #include "core/command.h"
//     #include "states/pty_state.h"
//     namespace qor::shell {
//     namespace {
//     nlohmann::json pty_write(Invocation& call) {
//       auto id = call.arg<std::string>("id");          // parameters in their fixed order
//       auto data = call.arg<std::string>("data");
//       PtyState& pty = call.state<PtyState>("pty");
//       if (!write_to_session(pty, id, data)) throw CommandError("PTY session not found");
//       return nullptr;                                  // answered as null
//     }
//     }  // namespace
//     QOR_REGISTER_COMMAND(pty_write, pty_write);
//     }  // namespace qor::shell
//
// The name must be in command_table.inc (checked when compiling); the table says whether the
// command is sync or async, the handler is written the same way for both:
//
// - sync: runs on the main thread (the GTK loop) and must be quick; it answers before the
//   dispatcher returns.
// - async: the whole call moves into a task on the shared runtime; the handler runs there, reads
//   its arguments first and then does its work. Blocking work (files, version control, searches,
//   child processes) belongs on the blocking pool: hand it over with `call.on_pool(work)`, where
//   `work` returns the answer (or throws), and return anything (the value is ignored).
//
// Answers: the returned JSON value resolves the page's call. A failure is one human sentence:
// throw CommandError(sentence). Any other escaping exception becomes the call's failure with its
// what() text, so every call is answered exactly once. A handler that must answer later (it waits
// for an event or another window) takes `Reply reply = call.defer();` and answers through it from
// any thread; if every copy of that reply goes away unanswered the page gets one sentence.
//
// Argument readers throw the shell's exact texts, which the dispatcher answers:
//   missing key   "invalid args `KEY` for command `NAME`: command NAME missing required key KEY"
//   wrong type    "invalid args `KEY` for command `NAME`: " + the JSON reader's message
//   bytes payload "invalid args `KEY` for command `NAME`: command NAME expected a value for key
//                  KEY but the IPC call used a bytes payload"
//   no state      "state not managed for field `KEY` on command `NAME`. You must call
//                  `.manage()` before using this command"
// A record argument read by its owner's own reader (Settings, SearchOptions): take
// `call.arg<nlohmann::json>("key")`, and on a reader error `call.invalid_arg("key", message)`.
//
// Events and logs: emit_or_log / emit_sink() in core/events.h, app_log in core/app_log.h.
// Managed states: the types in states/*.h (and settings/settings_state.h), via call.state<T>(key).
// Until a command's handler is linked in, the command answers
// "The command `NAME` is not available yet." so nothing hangs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/command_table.h"
#include "core/reply.h"

namespace qor::shell {

// A command's own failure: one human-readable sentence, the rejected value of the page's call.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& sentence) : std::runtime_error(sentence) {}
};

// The payload of a call: normally a JSON object of named arguments; the bridge also admits raw
// bytes, which every named argument refuses.
struct CallPayload {
  CallPayload();
  CallPayload(nlohmann::json object);  // NOLINT(google-explicit-constructor): a JSON object
  static CallPayload bytes();
  CallPayload(CallPayload&&) noexcept;
  CallPayload& operator=(CallPayload&&) noexcept;
  CallPayload(const CallPayload&);
  CallPayload& operator=(const CallPayload&);
  ~CallPayload();

  bool is_bytes = false;
  std::unique_ptr<nlohmann::json> object;  // never null
};

class Invocation {
 public:
  Invocation(App& app, std::string command, CallPayload args, std::string webview, Reply reply);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  ~Invocation();

  std::string_view command() const { return command_; }
  App& app() const { return *app_; }
  // Label of the calling web view ("main" for the page).
  std::string_view webview() const { return webview_; }

  // A required named argument. Supported T: std::string, bool, std::uint8_t, std::uint16_t,
  // std::uint32_t, std::uint64_t, std::int32_t, std::int64_t, double, std::vector<std::string>,
  // nlohmann::json (any value, null included).
  template <class T>
  T arg(std::string_view key) const;
  // An optional named argument: absent or null gives nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key) const;
  // A managed state; `key` is the parameter's name, used only in the error text.
  template <class T>
  T& state(std::string_view key) const {
    T* found = app_->states.find<T>();
    if (found == nullptr) throw_state_not_managed(key);
    return *found;
  }
  // Refuses the argument `key` with `inner` after the shell's "invalid args" prefix.
  [[noreturn]] void invalid_arg(std::string_view key, std::string_view inner) const;

  // The whole arguments object (null for a bytes payload).
  const nlohmann::json& args() const;

  // Answers with a value already written as JSON text (a fixed record in its field order); the
  // handler's return value is then ignored.
  void answer_json_text(std::string json_text);

  // Takes the answer over: the handler's return value is then ignored.
  Reply defer();
  // Async commands: runs `work` on the blocking pool and answers with its result (or failure).
  // A CommandError thrown by `work` is the command's own sentence; anything else means the job
  // itself broke, and the failure text is "background task failed: " followed by what broke.
  void on_pool(std::function<nlohmann::json()> work);
  // Like on_pool for work that gives the answer as JSON text, with `job_failure` before what
  // broke.
  void on_pool_text(std::function<std::string()> work,
                    std::string job_failure = "background task failed: ");

  // Used by the dispatcher.
  bool deferred() const { return deferred_; }
  const Reply& reply() const { return reply_; }

 private:
  // The pool side of on_pool and on_pool_text: `answer` resolves the reply; a CommandError it
  // throws rejects it with its sentence, anything else with `job_failure` and what broke.
  void answer_on_pool(std::function<void(const Reply&)> answer, std::string job_failure);
  const nlohmann::json* find_arg(std::string_view key) const;
  [[noreturn]] void throw_state_not_managed(std::string_view key) const;

  App* app_;
  std::string command_;
  CallPayload args_;
  std::string webview_;
  Reply reply_;
  bool deferred_ = false;
};

// The error thrown by argument and state readers; its what() is the whole answer text.
class ArgumentError : public CommandError {
 public:
  using CommandError::CommandError;
};

using CommandHandler = nlohmann::json (*)(Invocation& call);

// Registers `handler` for the command at `index` of kCommands. A second registration for one
// command is a programming error and ends the process at start.
bool register_command_handler(std::size_t index, CommandHandler handler);
// The registered handler, or nullptr.
CommandHandler command_handler(std::size_t index);

}  // namespace qor::shell

// Registers HANDLER (a function nlohmann::json(qor::shell::Invocation&)) for the command NAME of
// command_table.inc. Use at namespace scope in the owning .cpp; the program links the shell's
// core whole, so the registration runs at start without any list to edit.
#define QOR_REGISTER_COMMAND(NAME, HANDLER)                                     \
  static_assert(::qor::shell::command_index(#NAME) != ::qor::shell::kNoCommand, \
                "command " #NAME " is not in command_table.inc");               \
  [[maybe_unused]] static const bool qor_registered_##NAME =                    \
      ::qor::shell::register_command_handler(::qor::shell::command_index(#NAME), &(HANDLER))
