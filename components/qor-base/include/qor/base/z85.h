#pragma once

// Z85 (ZeroMQ RFC 32): four bytes as five printable characters.

#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

// Nothing when the length of `bytes` is not a multiple of 4.
std::optional<std::string> z85_encode(std::string_view bytes);

// Nothing when the length of `text` is not a multiple of 5, a character is not of the Z85
// alphabet, or a group stands for more than 32 bits.
std::optional<std::string> z85_decode(std::string_view text);

}  // namespace qor::base
