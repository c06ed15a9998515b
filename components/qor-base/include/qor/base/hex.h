#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

// `bytes` as lower-case hex, two digits a byte.
std::string hex_lower(std::string_view bytes);

// The bytes written as `hex` (two digits a byte, either case); nothing for an odd length or a
// character that is no hex digit.
std::optional<std::string> hex_decode(std::string_view hex);

// True when `text` is exactly `digits` lower-case hex digits.
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace qor::base
