#pragma once

// Unified diffs in AI answers. An answer without any marker block is read as unified diffs by
// parse_patch_blocks; each file section becomes one PatchBlock (replace never set), each change
// group one hunk anchored by the context lines above it. The "@@" line numbers are not used:
// placement finds every hunk by its context.

#include <optional>
#include <string>
#include <string_view>

namespace qor::patch {

// The path of a "--- " or "+++ " header line: the text after those four bytes up to the first
// tab, trimmed, without surrounding double quotes and one leading "a/" or "b/", every "\" turned
// into "/". Nothing for /dev/null or an empty result.
std::optional<std::string> parse_diff_path(std::string_view header_line);

}  // namespace qor::patch
