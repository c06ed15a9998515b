#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qor/context/scan.h"

namespace qor::context {

// Ranks `files` by how well their paths match `terms` and picks the best: up to 4 key documents
// whatever the cap, then ordinary files until `cap` picks, at most 2 per folder. With no terms at
// all it falls back to the project's documentation (at most 10, one per top-level folder).
std::vector<ContextFile> context_score_files(const std::vector<ContextFile>& files,
                                             const std::vector<std::string>& terms,
                                             std::size_t cap);

// Documentation by its name: extension md or rst, or a telling word anywhere in the path.
bool is_doc_path(std::string_view rel);

}  // namespace qor::context
