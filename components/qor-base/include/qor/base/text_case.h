#pragma once

#include <string>
#include <string_view>

namespace qor::base {

// The full Unicode lower-case form of `text` (locale independent; final sigma and expanding
// mappings such as U+0130 handled as Unicode specifies). Ill-formed UTF-8 is decoded lossily first.
std::string to_lower(std::string_view text);

}  // namespace qor::base
