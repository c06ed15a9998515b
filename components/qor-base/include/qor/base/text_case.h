#pragma once

#include <string>
#include <string_view>

namespace qor::base {

// `c` lowered when it is an ASCII letter A-Z, else unchanged.
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with ASCII letters A-Z lowered and every other byte kept, for names and words whose
// rules are ASCII only (file names, command words, host names, HTTP headers).
std::string ascii_lower(std::string_view text);

// The full Unicode lower-case form of `text` (locale independent; final sigma and expanding
// mappings such as U+0130 handled as Unicode specifies). Ill-formed UTF-8 is decoded lossily first.
std::string to_lower(std::string_view text);

}  // namespace qor::base
