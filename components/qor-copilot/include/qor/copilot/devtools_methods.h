#pragma once

// The DevTools-method layer over the pane's web view. The pane is not a Chromium browser: each
// method below is carried out by our own code on WebKit, and nothing else is reachable through
// `copilot_cdp`, so a page-facing command cannot read the session (cookies, storage) through a
// method nobody meant to expose.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::copilot {

// The methods the layer carries out, in the order they are documented to the page.
const std::vector<std::string_view>& devtools_methods();

bool is_supported_devtools_method(std::string_view method);

// "unsupported DevTools method: " followed by the method.
std::string unsupported_devtools_method_text(std::string_view method);

// One DevTools reply as the channel hands it on: the method's result as JSON text, and whether
// the method succeeded (a failed one carries its error sentence in `text`).
struct DevtoolsReply {
  std::string text;
  bool ok = false;
};

// The call-result record {"ok":...,"result":"..."} as compact JSON text.
std::string call_result_json(const DevtoolsReply& reply);

// Runtime.evaluate's result for a value the page gave back as JSON text (evaluate_javascript's
// answer in the main world): {"result":{"type":T,"value":V}}, T the JavaScript type of V. A
// value that is not JSON (undefined, a function) gives {"result":{"type":"undefined"}}.
std::string evaluate_result_json(std::string_view value_json);

// Runtime.evaluate's result for an expression that threw or did not compile:
// {"exceptionDetails":{"text":"Uncaught"},"result":{"type":"object","description":MESSAGE}}.
std::string evaluate_exception_json(std::string_view message);

// Page.captureScreenshot's result: {"data": PNG bytes in Base64}.
std::string screenshot_result_json(std::string_view png_bytes);

// DOM.getDocument's result for the root node id the layer keeps (never 0).
std::string document_result_json(long long root_node_id);

// DOM.querySelectorAll's result: {"nodeIds":[...]}.
std::string query_result_json(const std::vector<long long>& node_ids);

// What Input.dispatchKeyEvent does to the pane: a key press, a release, or nothing (a "char"
// event carries text the press already typed).
enum class KeyAction { press, release, none };

struct KeyEventPlan {
  KeyAction action = KeyAction::none;
  bool control = false;  // modifiers bit 2 (Control) set
  std::string key;       // the DOM key value ("a", "Enter", "Backspace" ...)
  int windows_key_code = 0;
  // Editing commands to run in the pane instead of the key's own effect ("selectAll").
  std::vector<std::string> commands;
};

// Reads Input.dispatchKeyEvent's parameters. A missing or unknown "type" is an error sentence
// (through `error`); so is a "commands" member that is not a list of texts.
std::optional<KeyEventPlan> plan_key_event(std::string_view params_json, std::string* error);

}  // namespace qor::copilot
