#pragma once

// The inner loops that reading and writing JSON strings share: how far a string runs before a
// byte that needs a second look.

#include <cstddef>
#include <string_view>

namespace qor::base::detail {

// The length of the longest prefix of `text` without a quotation mark, a reverse solidus or a
// control character below U+0020: the bytes a JSON string holds as they stand. Other bytes,
// non-ASCII ones included, are passed over (their UTF-8 is checked on its own).
std::size_t json_string_plain_run(std::string_view text);

// The same prefix, ending also at the first byte outside ASCII: bytes that need neither an
// escape nor a UTF-8 check. Most strings are such bytes throughout, and one pass over them
// settles both questions.
std::size_t json_string_ascii_run(std::string_view text);

}  // namespace qor::base::detail
