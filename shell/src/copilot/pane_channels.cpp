/*
 * Turns the pane host's callback-style requests into awaitables that give up after a limit. A
 * request travels as a PaneAnswer that feeds a one-slot channel; the coroutine waits on that
 * channel and on a timer, and whichever finishes first decides the outcome. Evaluations, DevTools
 * calls and window steps share this path and differ in their limits and failure sentences. At the
 * outer end, spawn runs a command's body on the shared runtime and turns its return value or
 * exception into the command's reply. The host has to be installed first, otherwise the pane
 * counts as not open.
 */
#include "copilot/pane_channels.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "copilot/pane_setup.h"
#include "core/command.h"
#include "core/runtime.h"
#include "core/runtime_asio.h"
#include "qor/copilot/bridge_queries.h"
#include "qor/copilot/composer_steps.h"
#include "qor/copilot/pane_address.h"

namespace qor::shell {

namespace {

// The registered host of an application.
struct PaneHostSlot {
  std::shared_ptr<PaneHost> host;
};

}  // namespace

void install_pane_host(App& app, std::shared_ptr<PaneHost> host) {
  app.states.emplace<PaneHostSlot>(PaneHostSlot{std::move(host)});
}

// Returns a shared_ptr copy, so a coroutine that holds it keeps the host alive across its
// suspensions.
std::shared_ptr<PaneHost> pane_host(App& app) {
  PaneHostSlot* slot = app.states.find<PaneHostSlot>();
  return slot != nullptr ? slot->host : nullptr;
}

namespace pane {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// With as_tuple an error arrives as a value instead of an exception, so a cancelled wait is
// checked like any other result.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The channel has to be the concurrent kind because the answer is sent from the main thread while
// the receiver runs on the runtime. An empty optional means the answer was dropped.
template <class T>
using Slot =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

// Waits at most `limit` for the one answer `start` hands out; nothing when the answer was dropped,
// and `timed_out` set when the time ran out first (a late answer then finds nobody and is lost).
template <class T>
awaitable<std::optional<T>> one_answer(std::function<void(PaneAnswer<T>)> start,
                                       std::chrono::steady_clock::duration limit, bool* timed_out) {
  auto executor = co_await asio::this_coro::executor;
  // Room for one value lets an answer given inside start(), before the receive below begins, be
  // kept. The callback shares ownership, so the channel still exists when an answer comes after
  // the timeout.
  auto slot = std::make_shared<Slot<T>>(executor, 1);
  start(PaneAnswer<T>([slot](std::optional<T> value) {
    slot->try_send(boost::system::error_code{}, std::move(value));
  }));
  asio::steady_timer timer(executor, limit);
  // Index 0 is the answer and index 1 the timer. The operator cancels the loser and waits for it
  // to end, so no wait is left pending on `timer` or `slot`. The host's own work is not cancelled
  // by a timeout.
  auto first = co_await (slot->async_receive(kAwait) || timer.async_wait(kAwait));
  if (first.index() == 1) {
    *timed_out = true;
    co_return std::nullopt;
  }
  auto [error, value] = std::get<0>(std::move(first));
  if (error) co_return std::nullopt;
  co_return std::move(value);
}

// A value that reads as one JSON string is handed on as that string's text.
std::string decoded(std::string text) {
  // Parsing without exceptions gives a discarded value for text that is not JSON, such as an
  // engine message, which then passes through unchanged. The six characters of "ok!" with its
  // quotes lose the quotes, a string with escapes is unescaped, and 42 stays the text 42.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded() && value.is_string()) return value.get<std::string>();
  return text;
}

}  // namespace

std::shared_ptr<PaneHost> open_pane(App& app) {
  std::shared_ptr<PaneHost> host = pane_host(app);
  if (host == nullptr || !host->pane_open()) return nullptr;
  return host;
}

awaitable<TextOutcome> eval(App& app, std::string script) {
  std::shared_ptr<PaneHost> host = open_pane(app);
  if (host == nullptr) co_return TextOutcome::failure(std::string(kNotOpen));
  bool timed_out = false;
  std::optional<std::string> value = co_await one_answer<std::string>(
      [&](PaneAnswer<std::string> answer) { host->evaluate(std::move(script), std::move(answer)); },
      kEvalLimit, &timed_out);
  // A timeout and a dropped answer both leave `value` empty, so the flag has to be tested first to
  // pick the right sentence.
  if (timed_out) co_return TextOutcome::failure("the Copilot pane did not answer within 5s");
  if (!value) co_return TextOutcome::failure("the Copilot pane went away before answering");
  co_return TextOutcome::success(decoded(std::move(*value)));
}

awaitable<ReplyOutcome> cdp(App& app, std::string method, std::string params) {
  std::shared_ptr<PaneHost> host = open_pane(app);
  if (host == nullptr) co_return ReplyOutcome::failure(std::string(kNotOpen));
  bool timed_out = false;
  std::optional<copilot::DevtoolsReply> reply = co_await one_answer<copilot::DevtoolsReply>(
      [&](PaneAnswer<copilot::DevtoolsReply> answer) {
        // `method` is copied here while `params` is moved, because the timeout sentence below
        // still needs the method's name.
        host->devtools(method, std::move(params), std::move(answer));
      },
      kDevtoolsLimit, &timed_out);
  if (timed_out) co_return ReplyOutcome::failure(method + " did not answer within 30s");
  if (!reply)
    co_return ReplyOutcome::failure("the Copilot pane went away before the call returned");
  co_return ReplyOutcome::success(std::move(*reply));
}

awaitable<base::Outcome<Readiness>> bridge_ready(App& app) {
  TextOutcome state = co_await eval(app, std::string(copilot::kReadyExpression));
  if (!state) co_return base::Outcome<Readiness>::failure(state.error());
  // Compared before the next statement moves the text out of `state`.
  bool ready = state.value() == "ready";
  co_return base::Outcome<Readiness>::success({std::move(state).value(), ready});
}

awaitable<void> require_app_page(App& app) {
  std::shared_ptr<PaneHost> host = open_pane(app);
  if (host == nullptr) fail(std::string(kNotOpen));
  bool timed_out = false;
  std::optional<std::string> shown = co_await one_answer<std::string>(
      [&](PaneAnswer<std::string> answer) { host->current_address(std::move(answer)); }, kEvalLimit,
      &timed_out);
  // `shown` is empty after a timeout as well as after a dropped answer, so both stop the command
  // here, before any address is compared.
  if (!shown) fail("the Copilot pane went away before answering");
  if (auto refusal = copilot::foreign_page_refusal(addresses(app), *shown)) fail(*refusal);
}

awaitable<void> focus_emulation(App& app) {
  (void)co_await cdp(app, "Emulation.setFocusEmulationEnabled",
                     std::string(copilot::kFocusEmulationParams));
}

awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  (void)co_await timer.async_wait(kAwait);
}

// The job runs on a pool thread and hands its result back through the channel, so the coroutine
// resumes on its own executor. There is no timer here: file work takes as long as it takes.
awaitable<std::optional<std::string>> on_pool(std::function<std::optional<std::string>()> work) {
  auto slot = std::make_shared<Slot<std::string>>(co_await asio::this_coro::executor, 1);
  run_blocking([slot, work = std::move(work)] {
    std::optional<std::string> failure;
    try {
      failure = work();
    } catch (const std::exception& error) {
      // The exception becomes a sentence here because it cannot cross the thread boundary by
      // itself, and the coroutine would otherwise get no answer to wake it.
      failure = error.what();
    }
    slot->try_send(boost::system::error_code{}, std::move(failure));
  });
  auto [error, failure] = co_await slot->async_receive(kAwait);
  if (error) co_return "the blocking pool dropped the job";
  co_return std::move(failure);
}

// The window layer always answers its lifecycle steps; the limit only keeps a broken loop from
// holding a command forever.
constexpr std::chrono::seconds kStepLimit{30};

awaitable<std::optional<std::string>> host_step(std::function<void(PaneDone)> step) {
  bool timed_out = false;
  // The two layers of optional mean different things: an empty outer one says no answer came, an
  // empty inner one says the step was done, and a filled inner one carries the step's failure
  // sentence.
  std::optional<std::optional<std::string>> done =
      co_await one_answer<std::optional<std::string>>(std::move(step), kStepLimit, &timed_out);
  if (timed_out) co_return "the window did not answer within 30s";
  if (!done) co_return "the window went away before answering";
  co_return std::move(*done);
}

awaitable<bool> host_question(std::function<void(PaneAnswer<bool>)> question) {
  bool timed_out = false;
  std::optional<bool> answer =
      co_await one_answer<bool>(std::move(question), kStepLimit, &timed_out);
  // A timeout or a dropped answer counts as no, so callers act only on a definite yes.
  co_return answer.value_or(false);
}

void spawn(Invocation& call, std::function<awaitable<std::string>()> body) {
  // Taken before the coroutine starts, because the body can outlast the handler that owns `call`;
  // the completion handler below uses only this Reply.
  Reply reply = call.defer();
  // co_spawn keeps the wrapping lambda until the coroutine ends, so whatever `body` captured
  // outlives the awaitable it returns.
  asio::co_spawn(
      shared_runtime(),
      [body = std::move(body)]() -> awaitable<std::string> { co_return co_await body(); },
      [reply](std::exception_ptr fault, std::string json_text) {
        // A null `fault` means the body returned normally. With a fault, `json_text` holds no
        // result and is ignored.
        if (!fault) return reply.resolve_json_text(std::move(json_text));
        try {
          std::rethrow_exception(fault);
        } catch (const std::exception& error) {
          reply.reject(error.what());
        } catch (...) {
          // Something thrown that is not a std::exception has no text to show, but the caller
          // still gets a rejection.
          reply.reject("the command failed");
        }
      });
}

void fail(const std::string& sentence) { throw CommandError(sentence); }

}  // namespace pane
}  // namespace qor::shell
