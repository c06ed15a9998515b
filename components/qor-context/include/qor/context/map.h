#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "qor/context/scan.h"

namespace qor::context {

struct WorkspaceMap {
  std::string text;  // lines joined by "\n", no newline after the last
  std::uint64_t lines = 0;
  std::uint64_t omitted = 0;  // entries left out by the folder limit or the budget
  bool ran_out = false;       // the line budget was reached
};

inline constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// One line per folder and file, two spaces of indent per level, folders first, names compared
// with ASCII capitals lowered. Pass kUnbounded for both limits to draw the whole map.
WorkspaceMap context_render_map(std::string_view label, const std::vector<ScanEntry>& entries,
                                std::uint64_t line_budget, std::uint64_t per_folder_limit);

}  // namespace qor::context
