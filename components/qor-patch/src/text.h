#pragma once

// Small text helpers shared by the patch engine's readers. Texts are UTF-8; ill-formed bytes
// decode as U+FFFD, so a torn answer never stops a reader.

#include <string>
#include <string_view>
#include <vector>

namespace qor::patch::detail {

// `text` as a list of scalars, ill-formed bytes read as base::next_scalar reads them.
std::u32string scalars(std::string_view text);

// Letters and digits of any script.
bool is_letter_or_digit(char32_t c);
bool is_white(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);
std::string slashes(std::string_view text);  // every "\" turned into "/"

// Removes every leading (trailing) repeat of `run`.
std::string_view strip_leading_runs(std::string_view text, std::string_view run);
std::string_view strip_trailing_runs(std::string_view text, std::string_view run);
// The comment leaders that placeholder tests look past, in the one order they are removed.
std::string_view strip_comment_wrapping(std::string_view text);

// "\r\n" and lone "\r" both become "\n", then the text is split at every "\n" (a text ending
// with "\n" yields a last, empty line).
std::vector<std::string> split_answer_lines(std::string_view text);
// The same for a text whose line breaks are already all "\n".
std::vector<std::string> split_normalised_lines(std::string_view normal);
// Every "\r\n" and then every remaining "\r" turned into "\n".
std::string normalise_all_line_breaks(std::string_view text);

}  // namespace qor::patch::detail
