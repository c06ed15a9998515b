#pragma once

// The two channels to the pane, as awaitables for the commands' coroutines: one evaluation
// (answered within 5 s) and one DevTools-layer call (within 30 s). Every Copilot command works on
// the page through these and shares their failure sentences. The main thread never waits: the
// request is handed to the window layer and the answer comes back through a one-shot channel.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "copilot/pane_host.h"
#include "qor/base/outcome.h"
#include "qor/copilot/devtools_methods.h"

namespace qor::shell {

class Invocation;

namespace pane {

using boost::asio::awaitable;
using TextOutcome = base::Outcome<std::string>;
using ReplyOutcome = base::Outcome<copilot::DevtoolsReply>;

inline constexpr std::chrono::seconds kEvalLimit{5};
inline constexpr std::chrono::seconds kDevtoolsLimit{30};

inline constexpr std::string_view kNotOpen = "the Copilot pane is not open";

// The pane's host when a pane is open, else nullptr.
std::shared_ptr<PaneHost> open_pane(App& app);

// One expression in the pane's document: its value as text (a JSON string decoded, anything else
// as its JSON text), or "the Copilot pane is not open", "the Copilot pane went away before
// answering", "the Copilot pane did not answer within 5s".
awaitable<TextOutcome> eval(App& app, std::string script);

// One DevTools-layer method: its reply, or "the Copilot pane is not open", "the Copilot pane went
// away before the call returned", METHOD + " did not answer within 30s".
awaitable<ReplyOutcome> cdp(App& app, std::string method, std::string params);

// The bridge's readiness answer and whether it is "ready".
struct Readiness {
  std::string state;
  bool ready = false;
};
awaitable<base::Outcome<Readiness>> bridge_ready(App& app);

// Fails the command unless the pane shows a page of the app's own host: nothing is typed, attached
// or sent to a page of any other.
awaitable<void> require_app_page(App& app);

// Turns on focus emulation; its outcome is of no interest to anyone.
awaitable<void> focus_emulation(App& app);

// An asynchronous sleep that holds nothing.
awaitable<void> pause(std::chrono::milliseconds delay);

// Runs `work` on the blocking pool, where file work belongs, and resumes with the failure sentence
// it gives, if any (an exception it throws gives its what() text). Hand it a named function, not a
// lambda written in the co_await expression: g++ 12 destroys such a temporary twice.
awaitable<std::optional<std::string>> on_pool(std::function<std::optional<std::string>()> work);

// One lifecycle step of the window layer (open, place, close, navigate, focus questions), waited
// for without blocking a thread; `step` receives the one-shot answer to pass on.
awaitable<std::optional<std::string>> host_step(std::function<void(PaneDone)> step);
awaitable<bool> host_question(std::function<void(PaneAnswer<bool>)> question);

// Runs a command's body as a coroutine on the shared runtime: its JSON text answers the call; a
// CommandError (or any exception) thrown by it rejects the call with its sentence.
void spawn(Invocation& call, std::function<awaitable<std::string>()> body);

// Fails the running command with `sentence` (thrown as the command's own error).
[[noreturn]] void fail(const std::string& sentence);

// The value of an outcome, or the command fails with its sentence.
template <class T>
T take(base::Outcome<T> outcome) {
  if (!outcome) fail(outcome.error());
  return std::move(outcome).value();
}

}  // namespace pane
}  // namespace qor::shell
