#pragma once

// Parsing a whole JSON text that comes from another program into a value, with the nesting of
// the JSON reader: copying or walking a value recurses once per level, so a text of a hundred
// thousand nested arrays from a broken or hostile peer would overflow the stack later, where it
// is used, not here.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qor::base {

inline constexpr std::size_t kMaxJsonNesting = 128;

// The value of `text`, or a discarded value (`is_discarded()`) when it is not one JSON value or
// nests more than `max_depth` arrays and objects.
nlohmann::json parse_json_nested_within(std::string_view text,
                                        std::size_t max_depth = kMaxJsonNesting);

}  // namespace qor::base
