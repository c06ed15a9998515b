#pragma once

// Patch blocks: the edits an AI answer proposes in the product's marker format, read from the
// answer's text alone. Reading never fails: every defect of a block becomes the block's fault,
// which the patch plan reports as the block's verdict.
//
//   <<<QUORVANE-PATCH file=src/app.ts>>>
//   @@ anchor
//   lines that stand just before the change
//   --- remove
//   lines taken out after the anchor
//   +++ insert
//   lines put in their place
//   @@ end
//   <<<END QUORVANE-PATCH>>>
//
// An answer without any marker block is read as unified diffs instead (unified_diff.h), which
// give blocks of the same shape. Everything here is pure and may run on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::patch {

inline constexpr std::string_view kOpenMarker = "<<<QUORVANE-PATCH";
inline constexpr std::string_view kCloseMarker = "<<<END QUORVANE-PATCH";
inline constexpr std::string_view kCloseSentinel = "<<<END QUORVANE-PATCH>>>";

// Named by the verdict each reports as. The parser gives malformed, elided and damaged; hunk
// placement the other three.
enum class PatchFaultKind { malformed, anchor_miss, anchor_ambiguous, elided, no_op, damaged };

// The verdict text of a kind: "malformed", "anchor-miss", "anchor-ambiguous", "elided", "no-op",
// "damaged".
std::string_view patch_fault_verdict(PatchFaultKind kind);

struct PatchFault {
  PatchFaultKind kind = PatchFaultKind::malformed;
  std::string message;  // empty for no-op only
};

// Lines without their line breaks, verbatim (indentation and trailing blanks kept).
struct PatchHunk {
  std::vector<std::string> anchor;  // stand in the file just before the change
  std::vector<std::string> remove;  // follow the anchor in the file and are taken out
  std::vector<std::string> insert;  // put in their place
};

struct PatchBlock {
  std::optional<PatchFault> fault;  // absent when the block is usable
  std::string path;                 // as written, every "\" turned into "/"; may be empty
  std::vector<PatchHunk> hunks;
  bool replace = false;  // mode=replace: the insert is the whole new content of the file
  // Read from a unified diff, whose "+" and context lines say exactly what is inserted; only
  // hand-written marker blocks repeat their anchor inside the insert.
  bool from_diff = false;
};

// The blocks of an answer in the order of their open lines (or damaged open sentinels); when it
// holds none, the blocks of the unified diffs in it (possibly none).
std::vector<PatchBlock> parse_patch_blocks(std::string_view answer);

// Every "\r\n" turned into "\n". Readers follow it by turning each remaining "\r" into "\n".
std::string normalise_line_breaks(std::string_view text);

enum class PatchMarkerKind { none, open, end };
// Whether `line` is a damaged sentinel (a marker torn by a page read mid-render), and of which
// marker. Real markers, and lines not framed by "<<<" and ">>>", are none.
PatchMarkerKind patch_marker_kind(std::string_view line);

// The edit distance over characters of `a` and `b`, exact up to 2; any answer of 3 or more only
// means "more than 2" (the computation stops early).
std::size_t bounded_edit_distance(std::string_view a, std::string_view b);

// A Markdown code-fence line: three or more backticks or tildes followed by nothing or one word
// of letters, digits and "+-#._".
bool is_fence_line(std::string_view line);

// A line that stands in for code instead of quoting it ("// ... rest of the file unchanged").
bool is_elision_line(std::string_view line);

// The fault of a block that ended on a damaged sentinel; `path` may be empty.
std::string damaged_sentinel_fault(std::string_view path, std::string_view sentinel);

}  // namespace qor::patch
