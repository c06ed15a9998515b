#pragma once

// Hunk placement: one patch block applied to the current text of its file. Placement is exact or
// it refuses: a hunk is placed only where its needle (anchor lines, then remove lines) stands
// exactly once, byte for byte, or failing that exactly once with white space ignored. The file's
// line-break style (CRLF or LF) and its final line break survive the edit. Pure text work.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/patch/patch_block.h"

namespace qor::patch {

struct PatchPlacement {
  std::string text;               // the new file text
  std::size_t hunks = 0;          // hunks in the block
  std::size_t exact = 0;          // placed by an exact match
  std::size_t normalised = 0;     // placed only with white space ignored
  std::size_t reinterpreted = 0;  // whose insert repeated the anchor and was read beside it
};

using PlacementResult = std::variant<PatchPlacement, PatchFault>;

// Applies the block's hunks one after another to `old_text` (empty for a new file), each found in
// the text the earlier ones already changed. A block with a fault gives that fault; the first
// hunk that cannot be placed decides the result (anchor-miss, anchor-ambiguous); an edit that
// leaves the lines as they were gives no-op. A marker block's hunk whose insert repeats the
// anchor's head or tail is read as an insertion beside the anchor; a diff's hunk never is.
PlacementResult place_patch_hunks(std::string_view old_text, const PatchBlock& block);

enum class NeedleMatch { exact, ignore_white_space };
// The start positions of `needle` in `lines`, ascending, at most two (the search stops at the
// second). An empty needle is found nowhere.
std::vector<std::size_t> find_needle(const std::vector<std::string>& lines,
                                     const std::vector<std::string>& needle, NeedleMatch match);

// Trimmed, with every inner run of white space (ASCII or Unicode) turned into one blank.
std::string collapse_whitespace(std::string_view line);
// At least 4 letters or digits (of any script).
bool is_significant_line(std::string_view line);
// The width of the leading blanks and tabs: a blank adds 1, a tab moves to the next multiple of 4.
std::size_t indent_width(std::string_view line);
// Appends "\n" when `final_break` asks for one and `text` does not end with it; then turns every
// "\n" into "\r\n" when `crlf`.
std::string finish_patched_text(std::string text, bool crlf, bool final_break);

}  // namespace qor::patch
