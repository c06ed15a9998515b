#pragma once

// The fixed pieces of typing into and sending from the composer: the focus expression, the key
// events of Enter and of select-all + delete, the refusals of a page that is not ready, and how
// bridge answers are read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::copilot {

inline constexpr std::string_view kFocusExpression =
    "window.__qorCopilot ? window.__qorCopilot.focus() : 'no-bridge'";
inline constexpr std::string_view kClickSubmitExpression =
    "window.__qorCopilot ? window.__qorCopilot.clickSubmit() : 'no-bridge'";
inline constexpr std::string_view kClearComposerExpression =
    "window.__qorCopilot ? window.__qorCopilot.clearComposer() : 'no-bridge'";
inline constexpr std::string_view kComposerCharsTextExpression =
    "window.__qorCopilot ? String(window.__qorCopilot.composerChars()) : '-1'";
inline constexpr std::string_view kFocusEmulationParams = "{\"enabled\":true}";

// Runtime.evaluate's parameters for `expression`, by value.
std::string evaluate_params(std::string_view expression);

// Input.insertText's parameters.
std::string insert_text_params(std::string_view text);

// The bridge's insert expression for `text`, written as a JSON string literal.
std::string insert_expression(std::string_view text);

// Input.dispatchKeyEvent's parameters: rawKeyDown, char and keyUp of Enter.
const std::vector<std::string>& enter_key_events();

// Control+A with the editing command selectAll, its release, then Delete pressed and released.
const std::vector<std::string>& clear_key_events();

// Nothing when the ready answer lets a message go, else the sentence that refuses it.
std::optional<std::string> ready_refusal(std::string_view state);

// White space off both ends, then double quotes off both ends.
std::string_view bare_answer(std::string_view text);

// Whether the focus step's DevTools reply found a composer to type into.
bool focus_found_composer(bool ok, std::string_view reply_text);

// The answer of clear-composer's keyboard fallback for the characters left (-1 when unreadable).
std::string clear_outcome(std::string_view composer_chars_text);

}  // namespace qor::copilot
