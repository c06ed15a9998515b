#pragma once

#include <string>
#include <string_view>

namespace qor::base {

// `bytes` as lower-case hex, two digits a byte.
std::string hex_lower(std::string_view bytes);

}  // namespace qor::base
