// The pane's lifecycle (open, place, navigate, close, state), the page taking the keyboard back,
// and the two channels as commands of their own (copilot_eval, copilot_cdp).

#include <nlohmann/json.hpp>

#include "copilot/pane_channels.h"
#include "copilot/pane_setup.h"
#include "core/command.h"
#include "qor/base/json_writer.h"
#include "qor/copilot/composer_steps.h"
#include "qor/copilot/eval_wrapper.h"

namespace qor::shell {
namespace {

using pane::awaitable;

// {"open":..,"url":..} in this order, and where the pane stands while it is open.
std::string state_json(bool open, std::string_view url,
                       std::optional<PaneBounds> placed = std::nullopt) {
  // The writer puts the keys out in the order of these calls, whereas a plain nlohmann::json
  // object would sort them and put bounds first.
  base::JsonWriter w;
  w.begin_object().key("open").boolean(open).key("url").string(url);
  if (placed) {
    w.key("bounds")
        .begin_object()
        .key("x")
        .number(placed->x)
        .key("y")
        .number(placed->y)
        .key("width")
        .number(placed->width)
        .key("height")
        .number(placed->height)
        .end_object();
  }
  w.end_object();
  return std::move(w).take();
}

// The bounds as an object {x, y, width, height} or as the array [x, y, width, height].
PaneBounds read_bounds(Invocation& call) {
  // Accepts both shapes and reports the first field that is absent or not a number. Since the
  // handlers call this before they spawn anything, bad bounds never reach the window layer.
  nlohmann::json given = call.arg<nlohmann::json>("bounds");
  static constexpr const char* kNames[] = {"x", "y", "width", "height"};
  double numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    const nlohmann::json* value = nullptr;
    if (given.is_object() && given.contains(kNames[i])) value = &given[kNames[i]];
    // Only an array of exactly four is read by position. [10, 20, 300] leaves `value` null on the
    // first round and is reported as missing field `x`, although its first number is there.
    if (given.is_array() && given.size() == 4) value = &given[i];
    if (value == nullptr) {
      // `value` is dereferenced right after this block, so the code depends on invalid_arg not
      // returning.
      call.invalid_arg("bounds", std::string("missing field `") + kNames[i] + "`");
    }
    if (!value->is_number()) {
      call.invalid_arg("bounds",
                       std::string("invalid type for `") + kNames[i] + "`, expected a number");
    }
    // Integers pass is_number too and are widened, so 800 becomes 800.0.
    numbers[i] = value->get<double>();
  }
  return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

awaitable<std::string> open_body(App& app, PaneBounds bounds) {
  std::shared_ptr<PaneHost> host = pane_host(app);
  // Refers to the process-wide addresses, which are never rebuilt, so the reference stays valid
  // across the awaits below.
  const std::string& start = pane::addresses(app).start;
  if (host == nullptr) pane::fail("no main window to dock the Copilot pane in");
  // Opening a pane that is already open only moves it: the page it shows is not reloaded, and no
  // profile folder or opening record is prepared.
  if (host->pane_open()) {
    auto failure =
        co_await pane::host_step([&](PaneDone done) { host->place(bounds, std::move(done)); });
    if (failure) pane::fail(*failure);
    co_return state_json(true, start);
  }
  // The folder is made before the host is asked for anything, so a failure here ends the command
  // with no pane half made.
  std::filesystem::path profile = pane::take(pane::profile_dir());
  const copilot::PaneAddresses& addresses = pane::addresses(app);
  PaneOpening opening{
      bounds, start, profile.string(), addresses.host, addresses.signin_hosts, addresses.scheme};
  auto failure = co_await pane::host_step(
      [&](PaneDone done) { host->open(std::move(opening), std::move(done)); });
  if (failure) pane::fail(*failure);
  co_return state_json(true, start);
}

nlohmann::json copilot_open(Invocation& call) {
  PaneBounds bounds = read_bounds(call);
  // `app` is captured by reference in this and the other handlers, so the App has to outlive every
  // coroutine they start. The bounds are captured by value because they are local to the handler.
  App& app = call.app();
  pane::spawn(call, [&app, bounds] { return open_body(app, bounds); });
  return nullptr;
}

awaitable<std::string> close_body(App& app) {
  // Closing a pane that is not open succeeds and gives the same answer, so the command can be
  // repeated.
  if (std::shared_ptr<PaneHost> host = pane::open_pane(app)) {
    auto failure = co_await pane::host_step([&](PaneDone done) { host->close(std::move(done)); });
    if (failure) pane::fail(*failure);
  }
  co_return state_json(false, pane::addresses(app).start);
}

nlohmann::json copilot_close(Invocation& call) {
  App& app = call.app();
  pane::spawn(call, [&app] { return close_body(app); });
  return nullptr;
}

awaitable<std::string> set_bounds_body(App& app, PaneBounds bounds) {
  // With no open pane the bounds are dropped rather than kept for the next opening, and the
  // command still succeeds.
  if (std::shared_ptr<PaneHost> host = pane::open_pane(app)) {
    auto failure =
        co_await pane::host_step([&](PaneDone done) { host->place(bounds, std::move(done)); });
    if (failure) pane::fail(*failure);
  }
  co_return "null";
}

nlohmann::json copilot_set_bounds(Invocation& call) {
  PaneBounds bounds = read_bounds(call);
  App& app = call.app();
  pane::spawn(call, [&app, bounds] { return set_bounds_body(app, bounds); });
  return nullptr;
}

awaitable<std::string> navigate_body(App& app, std::string url) {
  // The parser's serialisation is what loads, so the host that was checked is the one loaded.
  std::string address = pane::take(copilot::navigation_address(pane::addresses(app), url));
  // Looked up after the address check, so a refused address is reported as such even while the
  // pane is closed.
  std::shared_ptr<PaneHost> host = pane::open_pane(app);
  if (host == nullptr) pane::fail(std::string(pane::kNotOpen));
  auto failure = co_await pane::host_step(
      [&](PaneDone done) { host->navigate(std::move(address), std::move(done)); });
  if (failure) pane::fail(*failure);
  // Answers with the address as the caller wrote it, not the serialised form that was loaded.
  co_return state_json(true, url);
}

nlohmann::json copilot_navigate(Invocation& call) {
  std::string url = call.arg<std::string>("url");
  App& app = call.app();
  pane::spawn(call, [&app, url = std::move(url)] { return navigate_body(app, url); });
  return nullptr;
}

nlohmann::json copilot_state(Invocation& call) {
  // Answers at once without a coroutine, because pane_open and placed may be called from any
  // thread. The url is the configured start address, not the page being shown.
  std::shared_ptr<PaneHost> host = pane::open_pane(call.app());
  call.answer_json_text(state_json(host != nullptr, pane::addresses(call.app()).start,
                                   host != nullptr ? host->placed() : std::nullopt));
  return nullptr;
}

// The guard makes a page without the bridge, or with one lacking touchedWithin, answer 'no'
// instead of throwing.
constexpr std::string_view kTouchedExpression =
    "window.__qorCopilot && window.__qorCopilot.touchedWithin ? "
    "window.__qorCopilot.touchedWithin(1500) : 'no'";

// The checks run in order: the main window must have focus, the pane must not have been touched
// recently, and only then is focus moved. Each unmet condition answers false rather than failing
// the command.
awaitable<std::string> reclaim_body(App& app) {
  std::shared_ptr<PaneHost> host = pane_host(app);
  if (host == nullptr) co_return "false";
  // Never pull the keyboard back from another application.
  bool focused = co_await pane::host_question(
      [&](PaneAnswer<bool> answer) { host->main_has_focus(std::move(answer)); });
  if (!focused) co_return "false";
  if (host->pane_open()) {
    // A failed evaluation does not block the reclaim: only a definite yes leaves the keyboard in
    // the pane.
    pane::TextOutcome touched = co_await pane::eval(app, std::string(kTouchedExpression));
    // The person pressed in the pane a moment ago: the keyboard is theirs to give.
    if (touched && copilot::bare_answer(touched.value()) == "yes") co_return "false";
  }
  bool took = co_await pane::host_question(
      [&](PaneAnswer<bool> answer) { host->focus_main_view(std::move(answer)); });
  co_return took ? "true" : "false";
}

nlohmann::json main_reclaim_focus(Invocation& call) {
  // A call from any other web view is answered false immediately, without asking the host.
  if (call.webview() != "main") return false;
  App& app = call.app();
  pane::spawn(call, [&app] { return reclaim_body(app); });
  return nullptr;
}

awaitable<std::string> eval_body(App& app, std::string wrapped) {
  // `wrapped` is not moved here because the fallback below may still need it.
  pane::ReplyOutcome reply =
      co_await pane::cdp(app, "Runtime.evaluate", copilot::evaluate_params(wrapped));
  // This is the case of no reply at all: pane closed, answer dropped or 30 s passed. The second
  // route has its own 5 s limit, so a silent page holds the command for about 35 s. If the pane is
  // closed, that route fails too and its sentence is the one reported.
  if (!reply) {
    // The plain evaluation is the second route to the same page.
    std::string text = pane::take(co_await pane::eval(app, std::move(wrapped)));
    co_return copilot::eval_result_json(text, "eval");
  }
  // A reply that reports failure is final and is not tried again through the second route.
  if (!reply.value().ok) pane::fail(reply.value().text);
  co_return copilot::eval_reply_json(reply.value().text);
}

nlohmann::json copilot_eval(Invocation& call) {
  std::string expression = call.arg<std::string>("expression");
  std::size_t first = expression.find_first_not_of(" \t\r\n\f\v");
  // find_first_not_of gives npos for an empty text and for one made only of blanks and line
  // breaks, so neither reaches the page. Other text is wrapped as given, with its leading blanks.
  if (first == std::string::npos) throw CommandError("nothing to evaluate");
  App& app = call.app();
  pane::spawn(call, [&app, wrapped = copilot::wrap_eval_expression(expression)] {
    return eval_body(app, wrapped);
  });
  return nullptr;
}

awaitable<std::string> cdp_body(App& app, std::string method, std::string params) {
  // Only a missing reply fails the command here. A reply whose `ok` is false is still handed to
  // call_result_json, unlike in eval_body.
  copilot::DevtoolsReply reply =
      pane::take(co_await pane::cdp(app, std::move(method), std::move(params)));
  co_return copilot::call_result_json(reply);
}

nlohmann::json copilot_cdp(Invocation& call) {
  std::string method = call.arg<std::string>("method");
  // `params` is JSON text, not an object; when it is left out, the method gets an empty parameter
  // object.
  std::string params = call.opt<std::string>("params").value_or("{}");
  App& app = call.app();
  pane::spawn(call, [&app, method = std::move(method), params = std::move(params)] {
    return cdp_body(app, method, params);
  });
  return nullptr;
}

}  // namespace

// The first name is the one the command is registered under, the second its handler; here they
// match.
QOR_REGISTER_COMMAND(copilot_open, copilot_open);
QOR_REGISTER_COMMAND(copilot_close, copilot_close);
QOR_REGISTER_COMMAND(copilot_set_bounds, copilot_set_bounds);
QOR_REGISTER_COMMAND(copilot_navigate, copilot_navigate);
QOR_REGISTER_COMMAND(copilot_state, copilot_state);
QOR_REGISTER_COMMAND(main_reclaim_focus, main_reclaim_focus);
QOR_REGISTER_COMMAND(copilot_eval, copilot_eval);
QOR_REGISTER_COMMAND(copilot_cdp, copilot_cdp);

}  // namespace qor::shell
