#pragma once

// What every fuzz target shares: the input as text, and a way to split it into parts so one
// input can drive a parser fed in pieces, or a pattern and a subject.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qor::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input up to the first NUL byte, and what follows it (empty when there is none).
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view text) {
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {text, {}};
  return {text.substr(0, nul), text.substr(nul + 1)};
}

}  // namespace qor::fuzz
