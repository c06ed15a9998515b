#pragma once

// The questions the desktop program asks the pane's bridge: one guarded expression each, which
// falls back to a fixed value when the page has no bridge, and how its value becomes the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"

namespace qor::copilot {

enum class AnswerKind { text, count };

struct BridgeQuery {
  std::string_view command;
  std::string_view expression;
  AnswerKind kind = AnswerKind::text;
};

// The query of a command that takes no arguments (copilot_answer_count, copilot_response ...),
// or nothing for any other command.
std::optional<BridgeQuery> bridge_query(std::string_view command);

inline constexpr std::string_view kReadyExpression =
    "window.__qorCopilot ? window.__qorCopilot.ready() : 'no-bridge'";
inline constexpr std::string_view kOpenModelMenuExpression =
    "window.__qorCopilot ? window.__qorCopilot.openModelMenu() : 'no-bridge'";
inline constexpr std::string_view kModelOptionsExpression =
    "JSON.stringify(window.__qorCopilot ? window.__qorCopilot.modelOptions() : 'no-bridge')";
inline constexpr std::string_view kModelExpression =
    "window.__qorCopilot ? window.__qorCopilot.model() : 'no-bridge'";

std::string settled_expression(std::uint32_t quiet_ms, std::uint32_t min_answers);
std::string thread_state_expression(std::string_view expect_id, std::uint32_t quiet_ms);
std::string choose_model_expression(std::string_view label);

// The text read as a signed decimal count, white space around it allowed; else "the page did not
// answer with a count (" + text + ")".
base::Outcome<std::int64_t> parse_count(std::string_view text);

// {"<flag>":<bool>,"state":"<text>"}.
std::string flag_record_json(std::string_view flag, bool value, std::string_view state);

// The flag of copilot_settled: "settled" or "settled-unanchored".
bool is_settled_state(std::string_view state);

}  // namespace qor::copilot
