#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::base {

// Small UTF-8 helpers. "Valid" means well-formed UTF-8 as Unicode defines it: no overlong forms,
// no surrogate code points, nothing above U+10FFFF.

// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// True when every byte of `text` belongs to a well-formed sequence.
bool utf8_valid(std::string_view text);

// The length in bytes of the longest well-formed prefix of `text` (its size when it is valid).
std::size_t utf8_valid_prefix(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by one U+FFFD, the practice Unicode
// recommends (and browsers follow), so the same bytes always decode to the same text.
std::string utf8_decode_lossy(std::string_view text);

// The number of Unicode scalar values in `text`; an ill-formed subsequence counts as the one
// U+FFFD that utf8_decode_lossy would put in its place.
std::size_t utf8_scalar_count(std::string_view text);

// The scalar value that starts at byte `*i` of `text` (which must be before its end); `*i` moves
// past it. A maximal ill-formed subsequence reads as one U+FFFD and is stepped over whole, so
// reading a text scalar by scalar gives what utf8_decode_lossy gives.
char32_t next_scalar(std::string_view text, std::size_t* i);

// Appends the UTF-8 form of `scalar` (which must be a Unicode scalar value).
void utf8_append(std::string& out, char32_t scalar);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t scalar);

// `text` without leading and/or trailing White_Space characters. The view points into `text`.
std::string_view utf8_trim(std::string_view text);
std::string_view utf8_trim_start(std::string_view text);
std::string_view utf8_trim_end(std::string_view text);

}  // namespace qor::base
