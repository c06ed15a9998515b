#pragma once

// What the plans learn of a file on disk: its metadata, whether it drifted from what the page
// sent, and its text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/patch/patch_plan.h"

namespace qor::patch::detail {

struct FileMeta {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime_ms;  // absent before 1970
};

// The file's metadata (links followed), or nothing when it cannot be had for any reason.
std::optional<FileMeta> read_meta(const std::filesystem::path& path);

// True when the first expectation for `rel` gives a size or time that the file does not have.
bool drifted(const FileMeta& meta, std::string_view rel,
             const std::vector<PatchExpectation>& expectations);

// Reads the existing file `target` into *text; false, with the "missing" verdict and its note set
// on `out`, when it cannot be read.
bool read_current_text(const std::filesystem::path& target, const std::string& rel,
                       std::string* text, PatchOutcome* out);

// "Files in scope: a, b."
std::string joined_paths(const std::vector<std::string>& paths);

bool in_scope(const std::vector<std::string>& allowed, std::string_view rel);

// Resolves `rel` with the strict workspace resolver, which follows links on disk, so a new file
// cannot land outside the workspace through one (even a link to a folder that does not exist
// yet). Sets out->path to the result; on a refusal sets the "outside" verdict and its note
// instead and gives nothing.
std::optional<std::filesystem::path> resolve_target(const std::filesystem::path& root,
                                                    const std::string& rel, PatchOutcome* out);

}  // namespace qor::patch::detail
