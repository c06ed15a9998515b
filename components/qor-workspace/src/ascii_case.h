#pragma once

// ASCII case for path pieces: device names and secret-bearing names are matched without case,
// and only A-Z is folded so a name's other bytes never change meaning.

#include <string>
#include <string_view>

namespace qor::workspace {

// `c` lowered when it is an ASCII letter A-Z, else unchanged.
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with ASCII letters A-Z lowered; every other byte kept.
inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

}  // namespace qor::workspace
