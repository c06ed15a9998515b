#pragma once

// Unpacking an update package: a gzip-compressed tar that holds one top folder. Every entry is
// checked before it is written, and written through descriptors opened from the destination
// folder without following links, so no entry can land outside it: an absolute name, a ".."
// component, a link whose target leaves the top folder or passes through another link, a hard
// link to a name outside it or to a link, a second top-level name and any kind of entry other
// than a folder, a file or a link are refused.

#include <filesystem>
#include <string>

#include "qor/base/outcome.h"

namespace qor::diag {

// Unpacks `archive` into `dest`, an empty folder the caller made; gives the top folder's name.
// On a refusal what was unpacked stays in `dest` for the caller to remove. Failures:
// "the update package holds an unsafe entry: <name>", "the update package must hold one top
// folder", "the update package could not be unpacked: <reason>".
base::Outcome<std::string> extract_update_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& dest);

}  // namespace qor::diag
