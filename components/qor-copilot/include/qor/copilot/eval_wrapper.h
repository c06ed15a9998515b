#pragma once

// copilot_eval's wrapping of a page expression and the reading of what came back: the page's
// value is always shown as text (nodes as markup, lists of nodes by their first items, long
// values cut), so a developer's probe of the pane answers one predictable record.

#include <string>
#include <string_view>

namespace qor::copilot {

inline constexpr int kShownLimit = 4000;
inline constexpr int kShownItems = 20;

// One JavaScript expression that evaluates `expression` (trimmed, inserted verbatim between
// parentheses) and gives the JSON text of {ok, kind, value}.
std::string wrap_eval_expression(std::string_view expression);

// {"ok":..,"kind":..,"value":..,"route":..} from the wrapper's JSON text.
std::string eval_result_json(std::string_view text, std::string_view route);

// The outcome of the DevTools route, from a successful Runtime.evaluate reply's text.
std::string eval_reply_json(std::string_view reply_text);

}  // namespace qor::copilot
