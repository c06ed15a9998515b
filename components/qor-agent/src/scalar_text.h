#pragma once

// Text helpers shared across the agent code: they count Unicode scalar values of well-formed
// UTF-8 only, so callers repair (or have checked) their input first.

#include <cstddef>
#include <string_view>

namespace qor::agent {

// The byte length of the first `count` scalar values of `text` (all of it when it has fewer).
inline std::size_t scalar_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == count) break;
  }
  return i;
}

}  // namespace qor::agent
