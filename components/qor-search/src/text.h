#pragma once

#include <string>
#include <string_view>

namespace qor::search {

// The code points of `text`; ill-formed sequences count as U+FFFD each.
std::u32string code_points(std::string_view text);

// The code points of `text` after full Unicode lower-casing (so one character may become
// several), with a fast path for ASCII.
std::u32string lower_code_points(std::string_view text);

}  // namespace qor::search
