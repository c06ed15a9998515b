#pragma once

#include <string>
#include <vector>

#include "qor/patch/patch_block.h"

namespace qor::patch::detail {

// The blocks of the unified diffs in an answer's normalised lines (possibly none).
std::vector<PatchBlock> read_unified_diffs(const std::vector<std::string>& lines);

}  // namespace qor::patch::detail
