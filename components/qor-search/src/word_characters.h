#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::search {

// What "\w" and word boundaries count as part of a word, in every script: alphabetic characters,
// combining marks, decimal digits, connector punctuation ("_" among them) and the two join
// controls.
bool is_word_character(char32_t c);

// Whether a word starts or ends at byte `at` of `line` (valid UTF-8, `at` on a character
// start): exactly one of the characters on either side is a word character, the line's ends
// counting as none.
bool is_word_boundary(std::string_view line, std::size_t at);

// The names of the empty groups that stand where a pattern asked for a word boundary ("\b") or
// for none ("\B"), followed by a number: the engine's own assertions know only ASCII, so the
// group's position is checked against is_word_boundary on each match instead.
inline constexpr std::string_view kBoundaryMarkPrefix = "qor_b_";
inline constexpr std::string_view kNotBoundaryMarkPrefix = "qor_nb_";

// How with_unicode_classes writes "\b" and "\B": as the marks above, or unchanged for a pattern
// matched over shadow text (word_shadow.h), where the engine's own assertions are exact.
enum class Boundaries { marks, kept };

// `regex` with its Perl classes standing for Unicode's: "\w" the word characters above, "\d" the
// decimal digits, "\s" the white space, their negations the rest (inside a bracket expression
// too); and "\b", "\B" as `boundaries` says. Escaped text ("\\w", "\Q...\E") is left alone, and so
// is an assertion inside a bracket expression, which cannot hold one.
std::string with_unicode_classes(std::string_view regex, Boundaries boundaries = Boundaries::marks);

}  // namespace qor::search
