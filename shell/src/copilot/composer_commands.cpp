// Typing into the composer, sending, and emptying it again.

#include <nlohmann/json.hpp>

#include "copilot/pane_channels.h"
#include "copilot/pane_setup.h"
#include "core/command.h"
#include "core/events.h"
#include "qor/copilot/composer_steps.h"
#include "qor/copilot/pane_address.h"

namespace qor::shell {
namespace {

using copilot::DevtoolsReply;
using pane::awaitable;

// The focus step goes through the DevTools route, like the typing that follows it.
awaitable<pane::ReplyOutcome> focus_composer(App& app) {
  co_return co_await pane::cdp(app, "Runtime.evaluate",
                               copilot::evaluate_params(copilot::kFocusExpression));
}

awaitable<std::string> type_body(App& app, std::string text) {
  co_await pane::require_app_page(app);
  co_await pane::focus_emulation(app);
  DevtoolsReply focus = pane::take(co_await focus_composer(app));
  // Input.insertText goes to whatever has the focus, so without a focused composer nothing is
  // typed and the focus step's own text is returned as a failed result.
  if (!copilot::focus_found_composer(focus.ok, focus.text)) {
    co_return copilot::call_result_json({focus.text, false});
  }
  DevtoolsReply typed =
      pane::take(co_await pane::cdp(app, "Input.insertText", copilot::insert_text_params(text)));
  co_return copilot::call_result_json(typed);
}

nlohmann::json copilot_type(Invocation& call) {
  std::string text = call.arg<std::string>("text");
  App& app = call.app();
  // type_body takes its text by value, so the coroutine holds its own copy for as long as it runs.
  pane::spawn(call, [&app, text = std::move(text)] { return type_body(app, text); });
  return nullptr;
}

nlohmann::json copilot_insert(Invocation& call) {
  std::string text = call.arg<std::string>("text");
  std::shared_ptr<PaneHost> host = pane::open_pane(call.app());
  // Thrown straight away, while the command is still being handled; what happens later can only be
  // told through the event.
  if (host == nullptr) throw CommandError(std::string(pane::kNotOpen));
  // The verdict arrives later as an event, exactly as the web view reported it; a page that never
  // answers sends nothing, and a page of another host is given nothing.
  host->current_address(
      PaneAnswer<std::string>([host, text = std::move(text), hosts = pane::addresses(call.app())](
                                  std::optional<std::string> shown) {
        if (!shown) return;
        // The address is asked for first and the text is put into the page only from inside that
        // answer. A refusal goes out under the same event as a result, so a listener needs one
        // handler for both.
        if (auto refusal = copilot::foreign_page_refusal(hosts, *shown)) {
          emit_or_log("copilot:insert-result", *refusal);
          return;
        }
        // The callbacks run after this command has answered; the captured shared pointer keeps the
        // host alive until the address has come back.
        host->evaluate(copilot::insert_expression(text),
                       PaneAnswer<std::string>([](std::optional<std::string> result) {
                         if (result) emit_or_log("copilot:insert-result", *result);
                       }));
      }));
  return nullptr;
}

// Nothing goes to a page that has not said it will take a message.
awaitable<void> require_ready(App& app) {
  // The page's address is checked before its bridge is asked, so a foreign page's word on being
  // ready is not relied on.
  co_await pane::require_app_page(app);
  pane::Readiness readiness = pane::take(co_await pane::bridge_ready(app));
  if (auto refusal = copilot::ready_refusal(readiness.state)) pane::fail(*refusal);
}

// Sends with the Enter key through DevTools, while submit_click_body has a script in the page
// press the button. Both pass require_ready first, so neither acts on a page that is not ready.
awaitable<std::string> submit_body(App& app) {
  co_await require_ready(app);
  co_await pane::focus_emulation(app);
  (void)co_await focus_composer(app);
  // The events form one key press and go out in order, each awaited before the next. The first
  // refused one ends the body with its reply, and the rest are not sent.
  for (const std::string& event : copilot::enter_key_events()) {
    DevtoolsReply pressed = pane::take(co_await pane::cdp(app, "Input.dispatchKeyEvent", event));
    if (!pressed.ok) co_return copilot::call_result_json(pressed);
  }
  // There is no single reply for the whole sequence, so an empty object stands for success.
  co_return copilot::call_result_json({"{}", true});
}

nlohmann::json copilot_submit(Invocation& call) {
  App& app = call.app();
  pane::spawn(call, [&app] { return submit_body(app); });
  return nullptr;
}

awaitable<std::string> submit_click_body(App& app) {
  co_await require_ready(app);
  std::string said =
      pane::take(co_await pane::eval(app, std::string(copilot::kClickSubmitExpression)));
  std::string bare(copilot::bare_answer(said));
  // Only the exact word "ok" counts as sent; any other answer is passed on as the text of a failed
  // result.
  co_return copilot::call_result_json({bare, bare == "ok"});
}

nlohmann::json copilot_submit_click(Invocation& call) {
  App& app = call.app();
  pane::spawn(call, [&app] { return submit_click_body(app); });
  return nullptr;
}

std::string text_json(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Tries a script in the page first and falls back to the keyboard only if that was refused. A
// composer that stays full is told in the answer's text and does not fail the command.
awaitable<std::string> clear_body(App& app) {
  co_await pane::focus_emulation(app);
  std::string said =
      pane::take(co_await pane::eval(app, std::string(copilot::kClearComposerExpression)));
  std::string bare(copilot::bare_answer(said));
  // Any answer but "refused" is final and is returned as it stands.
  if (bare != "refused") co_return text_json(bare);
  // The page's editor kept its text: select everything and delete it with the keyboard.
  pane::ReplyOutcome focus = co_await focus_composer(app);
  if (!focus) co_return text_json("refused: " + focus.error());
  // The script can run without error and still report that it found no composer, so its text is
  // searched too. Without this check the keys below would select and delete in whatever element
  // has the focus.
  if (!focus.value().ok || focus.value().text.find("no-composer") != std::string::npos) {
    co_return text_json("refused: no composer to focus");
  }
  for (const std::string& event : copilot::clear_key_events()) {
    (void)pane::take(co_await pane::cdp(app, "Input.dispatchKeyEvent", event));
  }
  // Counted anew after the keys: accepted key events do not prove that the editor let go of its
  // text, so the answer rests on what is left.
  std::string left =
      pane::take(co_await pane::eval(app, std::string(copilot::kComposerCharsTextExpression)));
  co_return text_json(copilot::clear_outcome(left));
}

nlohmann::json copilot_clear_composer(Invocation& call) {
  App& app = call.app();
  pane::spawn(call, [&app] { return clear_body(app); });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(copilot_type, copilot_type);
QOR_REGISTER_COMMAND(copilot_insert, copilot_insert);
QOR_REGISTER_COMMAND(copilot_submit, copilot_submit);
QOR_REGISTER_COMMAND(copilot_submit_click, copilot_submit_click);
QOR_REGISTER_COMMAND(copilot_clear_composer, copilot_clear_composer);

}  // namespace qor::shell
