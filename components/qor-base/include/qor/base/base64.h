#pragma once

// Base64 in the standard alphabet with "=" padding (RFC 4648 section 4).

#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

std::string base64_encode(std::string_view bytes);

// Appends the base64 of `bytes` to `out`: for texts that hold base64 among other things, written
// without a copy in between.
void base64_append(std::string& out, std::string_view bytes);

// The bytes of `text`, or nothing when it is not canonical padded base64 (wrong length, a
// character outside the alphabet, misplaced padding, non-zero bits in the padding).
std::optional<std::string> base64_decode(std::string_view text);

// The same into `out`, whose content it replaces and whose storage it reuses; false when `text`
// is not canonical, `out` then holding nothing of use.
bool base64_decode_into(std::string_view text, std::string& out);

// For base64 decoded a piece at a time: the number of bytes `text` gives, or nothing when its
// length is not that of base64 (its characters are checked as it is decoded); and the decoding
// into `out`, which has room for that many, false (`out` then of no use) when it is not canonical.
// A piece other than the last must not end in padding.
std::optional<std::size_t> base64_decoded_size(std::string_view text);
bool base64_decode_to(std::string_view text, char* out);

}  // namespace qor::base
