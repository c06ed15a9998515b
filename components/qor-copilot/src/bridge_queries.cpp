/*
 * Builds the JavaScript expressions that question the page through window.__qorCopilot and reads
 * plain answers back. Fixed questions come from a table looked up by command name; those with
 * arguments are put together on demand, with caller text quoted first. Each expression tests for
 * the bridge object before calling it, so a page without one yields a fallback value rather than a
 * script error. Count replies go through parse_count, settling states through is_settled_state.
 * Nothing here keeps state between calls.
 */
#include "qor/copilot/bridge_queries.h"

#include <charconv>

#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"

namespace qor::copilot {

namespace {

// Count queries fall back to -1, which parse_count still reads as a number. progress and unstick
// are passed on as they are, so their fallback is already JSON text; the expressions inside
// JSON.stringify fall back to an object instead.
constexpr BridgeQuery kQueries[] = {
    {"copilot_thread", "window.__qorCopilot ? window.__qorCopilot.thread() : 'no-bridge'"},
    {"copilot_answer_count", "window.__qorCopilot ? window.__qorCopilot.answerCount() : -1",
     AnswerKind::count},
    {"copilot_composer_chars", "window.__qorCopilot ? window.__qorCopilot.composerChars() : -1",
     AnswerKind::count},
    {"copilot_dismiss_notice", "window.__qorCopilot ? window.__qorCopilot.dismissNotices() : -1",
     AnswerKind::count},
    {"copilot_accept_types",
     "window.__qorCopilot ? window.__qorCopilot.acceptTypes() : 'no-bridge'"},
    {"copilot_uploads",
     "JSON.stringify(window.__qorCopilot ? window.__qorCopilot.uploads() : {state:'no-bridge'})"},
    {"copilot_progress",
     "window.__qorCopilot ? window.__qorCopilot.progress() : '{\"error\":\"no-bridge\"}'"},
    {"copilot_unstick",
     "window.__qorCopilot ? window.__qorCopilot.unstick() : '{\"error\":\"no-bridge\"}'"},
    {"copilot_response",
     "JSON.stringify(window.__qorCopilot ? window.__qorCopilot.response() : {state:'no-bridge'})"},
    {"copilot_answer_images",
     "JSON.stringify(window.__qorCopilot ? window.__qorCopilot.artifacts() : "
     "{state:'no-bridge',items:[]})"},
    {"copilot_signed_in", "window.__qorCopilot ? window.__qorCopilot.signedIn() : 'no-bridge'"},
    {"copilot_diagnostics",
     "JSON.stringify(window.__qorCopilot ? window.__qorCopilot.diagnostics() : { bridge: false })"},
};

// The quotes come with the literal, so callers add none; escaping keeps a quote or backslash in
// the text from ending the argument early.
std::string json_literal(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

}  // namespace

std::optional<BridgeQuery> bridge_query(std::string_view command) {
  for (const auto& query : kQueries) {
    if (query.command == command) return query;
  }
  return std::nullopt;
}

std::string settled_expression(std::uint32_t quiet_ms, std::uint32_t min_answers) {
  return "window.__qorCopilot ? window.__qorCopilot.settled(" + std::to_string(quiet_ms) + ", " +
         std::to_string(min_answers) + ") : 'no-bridge'";
}

std::string thread_state_expression(std::string_view expect_id, std::uint32_t quiet_ms) {
  return "window.__qorCopilot ? window.__qorCopilot.threadState(" + json_literal(expect_id) + ", " +
         std::to_string(quiet_ms) + ") : 'no-bridge'";
}

std::string choose_model_expression(std::string_view label) {
  return "window.__qorCopilot ? window.__qorCopilot.chooseModel(" + json_literal(label) +
         ") : 'no-bridge'";
}

// Accepts one optional sign and ASCII digits, with white space around them: "+7" gives 7 and "-1"
// gives -1.
base::Outcome<std::int64_t> parse_count(std::string_view text) {
  std::string_view digits = base::utf8_trim(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto refuse = [&] {
    return base::Outcome<std::int64_t>::failure("the page did not answer with a count (" +
                                                std::string(text) + ")");
  };
  // Without this test "+-5" would pass, since the plus is dropped and from_chars takes the minus
  // itself.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return refuse();
  }
  // Read with the sign so the most negative count is not an overflow.
  std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, error] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  // Digits beyond the signed 64-bit range, such as 9223372036854775808, are refused here.
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size()) return refuse();
  return base::Outcome<std::int64_t>::success(value);
}

std::string flag_record_json(std::string_view flag, bool value, std::string_view state) {
  base::JsonWriter w;
  w.begin_object().key(flag).boolean(value).key("state").string(state).end_object();
  return std::move(w).take();
}

bool is_settled_state(std::string_view state) {
  return state == "settled" || state == "settled-unanchored";
}

}  // namespace qor::copilot
