#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::search {

// Letters, combining marks, digits and other numbers, and connector punctuation ("_" among
// them), of every script: what whole-word search and "\w" count as part of a word.
bool is_word_character(char32_t c);

// Whether a word starts or ends at byte `at` of `line` (valid UTF-8, `at` on a character
// start): exactly one of the characters on either side is a word character, the line's ends
// counting as none.
bool is_word_boundary(std::string_view line, std::size_t at);

// `regex` with each "\w" and "\W" standing for the word characters above, since the engine's own
// know only ASCII letters and digits. Escaped text ("\\w", "\Q...\E") is left alone, and so is a
// "\W" inside a bracket expression, which cannot hold the complement of a class.
std::string with_unicode_word_classes(std::string_view regex);

}  // namespace qor::search
