/*
 * Prepares what is sent to empty, fill and submit the page's composer, and judges what comes back.
 * One half writes parameters for DevTools calls and key events; the other turns the page's short
 * replies into a refusal sentence, a yes or no, or an outcome text. ready_refusal and
 * clear_outcome are strict: a state or count they do not recognise is a refusal, not a success.
 * Nothing is sent from here; callers pass the texts on and must keep the key events in list order.
 */
#include "qor/copilot/composer_steps.h"

#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"
#include "qor/copilot/bridge_queries.h"

namespace qor::copilot {

std::string evaluate_params(std::string_view expression) {
  base::JsonWriter w;
  w.begin_object().key("expression").string(expression).key("returnByValue").boolean(true);
  w.end_object();
  return std::move(w).take();
}

std::string insert_text_params(std::string_view text) {
  base::JsonWriter w;
  w.begin_object().key("text").string(text).end_object();
  return std::move(w).take();
}

std::string insert_expression(std::string_view text) {
  std::string literal;
  base::append_json_string(literal, text);
  return "window.__qorCopilot ? window.__qorCopilot.insert(" + literal + ") : 'no-bridge'";
}

namespace {

// 13 is the Windows key code of Enter, and the carriage return is the character it types.
std::string enter_event(std::string_view type) {
  base::JsonWriter w;
  w.begin_object().key("type").string(type).key("key").string("Enter").key("code").string("Enter");
  w.key("text").string("\r").key("unmodifiedText").string("\r");
  w.key("windowsVirtualKeyCode").number(13).key("nativeVirtualKeyCode").number(13);
  w.end_object();
  return std::move(w).take();
}

// Modifier 2 is Control, and 65 is the code of the A key. The selectAll command goes with the
// press only, so the selection is asked for once.
std::string letter_a_event(std::string_view type, bool select_all) {
  base::JsonWriter w;
  w.begin_object().key("type").string(type).key("key").string("a").key("code").string("KeyA");
  w.key("windowsVirtualKeyCode").number(65).key("modifiers").number(2);
  if (select_all) w.key("commands").begin_array().string("selectAll").end_array();
  w.end_object();
  return std::move(w).take();
}

std::string delete_event(std::string_view type) {
  base::JsonWriter w;
  w.begin_object().key("type").string(type).key("key").string("Delete").key("code").string(
      "Delete");
  w.key("windowsVirtualKeyCode").number(46).key("nativeVirtualKeyCode").number(46);
  w.end_object();
  return std::move(w).take();
}

}  // namespace

const std::vector<std::string>& enter_key_events() {
  static const std::vector<std::string> events = {enter_event("rawKeyDown"), enter_event("char"),
                                                  enter_event("keyUp")};
  return events;
}

// Order matters: the selection must stand before Delete is pressed, or the text would not go as a
// whole.
const std::vector<std::string>& clear_key_events() {
  static const std::vector<std::string> events = {
      letter_a_event("keyDown", true), letter_a_event("keyUp", false), delete_event("rawKeyDown"),
      delete_event("keyUp")};
  return events;
}

std::optional<std::string> ready_refusal(std::string_view state) {
  if (state == "ready") return std::nullopt;
  if (state == "busy") {
    return "Copilot is still answering; it will not accept a new message until it finishes";
  }
  if (state == "no-bridge") return "the page has not run the bridge script yet";
  if (state == "no-control") {
    return "the send control was not found on the page -- refusing to press blind";
  }
  if (state == "send-disabled") {
    // One line: the run of spaces is part of the sentence the page shows and matches.
    return "Copilot's send control is disabled -- the page is not ready to send yet" +
           std::string(18, ' ') +
           "(attachments still going up, most often). This is a wait, not a failure.";
  }
  return "the page could not be asked whether it is ready (" + std::string(state) + ")";
}

// Every quote at either end is dropped, so a count that arrives as "0" with its quotes becomes a
// bare 0. White space is trimmed only outside the quotes.
std::string_view bare_answer(std::string_view text) {
  std::string_view bare = base::utf8_trim(text);
  while (!bare.empty() && bare.front() == '"') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == '"') bare.remove_suffix(1);
  return bare;
}

// Searches for the markers instead of comparing, so they are also found inside a reply wrapped in
// JSON.
bool focus_found_composer(bool ok, std::string_view reply_text) {
  return ok && reply_text.find("no-composer") == std::string_view::npos &&
         reply_text.find("no-bridge") == std::string_view::npos;
}

std::string clear_outcome(std::string_view composer_chars_text) {
  auto count = parse_count(bare_answer(composer_chars_text));
  // An unreadable reply counts as -1, as does the bridge's fallback, so neither can pass for an
  // empty composer.
  std::int64_t left = count ? count.value() : -1;
  if (left == 0) return "ok";
  return "refused: " + std::to_string(left) + " character(s) survived select-all + delete";
}

}  // namespace qor::copilot
