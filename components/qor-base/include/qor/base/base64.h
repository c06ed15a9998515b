#pragma once

// Base64 in the standard alphabet with "=" padding (RFC 4648 section 4).

#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

std::string base64_encode(std::string_view bytes);

// The bytes of `text`, or nothing when it is not canonical padded base64 (wrong length, a
// character outside the alphabet, misplaced padding, non-zero bits in the padding).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qor::base
