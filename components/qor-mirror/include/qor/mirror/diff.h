#pragma once

// Changes made to mirrored copies, seen from the project: which mirror files differ from the
// project's (with a line diff of each), and reading one mirror file back.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"

namespace qor::mirror {

struct MirrorDiff {
  std::string diff;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool summarised = false;
  bool operator==(const MirrorDiff&) const = default;
};

struct MirrorChange {
  std::string rel;
  std::string kind;  // "changed" or "onlyInMirror"
  MirrorDiff diff;
};

// Sides of more than this many lines get the size note instead of a diff.
inline constexpr std::size_t kMaxDiffLines = 4000;

// Project side old, mirror side new; three lines of context, "…" for each gap.
MirrorDiff mirror_line_diff(std::string_view old_text, std::string_view new_text);

// Every differing mirror file below `prefix`, documents, links, other non-regular files and the
// top-level _sessions passed over. The project side is read below the project's folder with no
// link on the way, regular files only; one that cannot be read so counts as missing. Never fails:
// what cannot be read is left out.
void mirror_compare(const std::filesystem::path& dest, const std::string& prefix,
                    const std::filesystem::path& project, std::vector<MirrorChange>& out);

// mirror_compare over the whole destination, sorted by rel.
std::vector<MirrorChange> mirror_pull_changes(const std::filesystem::path& dest,
                                              const std::filesystem::path& project);

std::string changes_json(const std::vector<MirrorChange>& changes);

// The text of the mirror file rel, read below the destination with no link on the way (a link
// gives "path escapes the mirror: " + rel).
base::Outcome<std::string> mirror_pull_read(const std::filesystem::path& dest,
                                            std::string_view rel);

}  // namespace qor::mirror
