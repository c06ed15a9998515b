// The commands that ask the bridge one question each and answer its value.

#include <nlohmann/json.hpp>

#include "copilot/pane_channels.h"
#include "core/command.h"
#include "qor/base/json_writer.h"
#include "qor/copilot/bridge_queries.h"

namespace qor::shell {
namespace {

using pane::awaitable;

// Quotes and escapes the text, so a command can answer it as one JSON string.
std::string text_json(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

// The kind decides how the same text is answered: for a count, 3 goes out as the bare number 3;
// for any other kind it goes out as the string "3".
awaitable<std::string> query_body(App& app, copilot::BridgeQuery query) {
  std::string text = pane::take(co_await pane::eval(app, std::string(query.expression)));
  if (query.kind == copilot::AnswerKind::count) {
    // Text that does not parse as a count fails the command through take instead of being passed
    // on.
    co_return std::to_string(pane::take(copilot::parse_count(text)));
  }
  co_return text_json(text);
}

// One handler for every question that takes no arguments; the table in qor-copilot says which
// expression and which kind of answer belong to the calling command.
nlohmann::json bridge_question(Invocation& call) {
  std::optional<copilot::BridgeQuery> query = copilot::bridge_query(call.command());
  if (!query) throw CommandError("no bridge question for " + std::string(call.command()));
  App& app = call.app();
  // The query is copied into the lambda because the local optional is gone once the handler
  // returns.
  pane::spawn(call, [&app, query = *query] { return query_body(app, query); });
  return nullptr;
}

// `flag` is only a view and is read after the await, so it must refer to text that outlives the
// coroutine. Both callers pass string literals.
awaitable<std::string> flag_body(App& app, std::string expression, std::string_view flag) {
  std::string state = pane::take(co_await pane::eval(app, std::move(expression)));
  // Any flag other than "ready" is judged as a settled state. The raw state goes into the record
  // as well, so a false value can be explained.
  bool value = flag == "ready" ? state == "ready" : copilot::is_settled_state(state);
  co_return copilot::flag_record_json(flag, value, state);
}

nlohmann::json copilot_ready(Invocation& call) {
  App& app = call.app();
  pane::spawn(call,
              [&app] { return flag_body(app, std::string(copilot::kReadyExpression), "ready"); });
  return nullptr;
}

nlohmann::json copilot_settled(Invocation& call) {
  // Without arguments the question uses 900 ms of quiet and a minimum of 0 answers.
  std::uint32_t quiet = call.opt<std::uint32_t>("quietMs").value_or(900);
  std::uint32_t answers = call.opt<std::uint32_t>("minAnswers").value_or(0);
  App& app = call.app();
  // The expression is built in the handler, so the coroutine needs nothing more from `call`.
  pane::spawn(call, [&app, expression = copilot::settled_expression(quiet, answers)] {
    return flag_body(app, expression, "settled");
  });
  return nullptr;
}

awaitable<std::string> text_body(App& app, std::string expression) {
  co_return text_json(pane::take(co_await pane::eval(app, std::move(expression))));
}

nlohmann::json copilot_thread_state(Invocation& call) {
  std::string expect = call.opt<std::string>("expectId").value_or("");
  std::uint32_t quiet = call.opt<std::uint32_t>("quietMs").value_or(900);
  App& app = call.app();
  pane::spawn(call, [&app, expression = copilot::thread_state_expression(expect, quiet)] {
    return text_body(app, expression);
  });
  return nullptr;
}

// The picker needs a moment to render after each click.
constexpr std::chrono::milliseconds kMenuPause{250};

// Opens the menu, waits, then reads it. Without the pause the options could be read before they
// are rendered.
awaitable<std::string> model_options_body(App& app) {
  (void)pane::take(co_await pane::eval(app, std::string(copilot::kOpenModelMenuExpression)));
  co_await pane::pause(kMenuPause);
  co_return co_await text_body(app, std::string(copilot::kModelOptionsExpression));
}

nlohmann::json copilot_model_options(Invocation& call) {
  App& app = call.app();
  pane::spawn(call, [&app] { return model_options_body(app); });
  return nullptr;
}

// Walks the menu one label at a time, each click opening the way to the next. The pause comes
// before every click and once more before the final read, so a path of two labels pauses three
// times, 750 ms in all.
awaitable<std::string> choose_model_body(App& app, std::vector<std::string> path) {
  (void)pane::take(co_await pane::eval(app, std::string(copilot::kOpenModelMenuExpression)));
  for (const std::string& label : path) {
    co_await pane::pause(kMenuPause);
    std::string said =
        pane::take(co_await pane::eval(app, copilot::choose_model_expression(label)));
    // The first label that is not clicked ends the command, naming that label. Clicks already made
    // are not undone, and the menu may be left open.
    if (said != "clicked") pane::fail(said + " at \"" + label + "\"");
  }
  co_await pane::pause(kMenuPause);
  // Reads the model back from the page, so the answer is what the page shows after the clicks
  // rather than what was asked for.
  co_return co_await text_body(app, std::string(copilot::kModelExpression));
}

nlohmann::json copilot_choose_model(Invocation& call) {
  std::vector<std::string> path = call.arg<std::vector<std::string>>("path");
  // An empty path would open the menu and click nothing, so it is refused before the page is
  // touched.
  if (path.empty()) throw CommandError("no model path given");
  App& app = call.app();
  pane::spawn(call, [&app, path = std::move(path)] { return choose_model_body(app, path); });
  return nullptr;
}

}  // namespace

// These twelve names share one handler, which tells them apart by call.command(). A name added
// here also needs an entry that bridge_query finds, or the command throws.
QOR_REGISTER_COMMAND(copilot_thread, bridge_question);
QOR_REGISTER_COMMAND(copilot_answer_count, bridge_question);
QOR_REGISTER_COMMAND(copilot_composer_chars, bridge_question);
QOR_REGISTER_COMMAND(copilot_dismiss_notice, bridge_question);
QOR_REGISTER_COMMAND(copilot_accept_types, bridge_question);
QOR_REGISTER_COMMAND(copilot_uploads, bridge_question);
QOR_REGISTER_COMMAND(copilot_progress, bridge_question);
QOR_REGISTER_COMMAND(copilot_unstick, bridge_question);
QOR_REGISTER_COMMAND(copilot_response, bridge_question);
QOR_REGISTER_COMMAND(copilot_answer_images, bridge_question);
QOR_REGISTER_COMMAND(copilot_signed_in, bridge_question);
QOR_REGISTER_COMMAND(copilot_diagnostics, bridge_question);
QOR_REGISTER_COMMAND(copilot_ready, copilot_ready);
QOR_REGISTER_COMMAND(copilot_settled, copilot_settled);
QOR_REGISTER_COMMAND(copilot_thread_state, copilot_thread_state);
QOR_REGISTER_COMMAND(copilot_model_options, copilot_model_options);
QOR_REGISTER_COMMAND(copilot_choose_model, copilot_choose_model);

}  // namespace qor::shell
