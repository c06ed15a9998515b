/*
 * Turns the lines of an answer into PatchBlocks and puts a fault on a block that cannot be used.
 * parse_patch_blocks walks the lines once, handing an intact open marker to read_block and a torn
 * one to read_damaged_block; both append one block and return the line where the walk resumes.
 * Inside read_block the header is read first, then judge_block filters the body and has read_hunks
 * split it. If the walk yields no block at all, the same lines go to the unified diff reader.
 */
#include "qor/patch/patch_block.h"

#include <algorithm>

#include "diff_reader.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "text.h"

namespace qor::patch {
namespace {

using detail::trim;
using detail::trim_start;

bool begins_with_marker(std::string_view line, std::string_view marker) {
  return trim_start(line).starts_with(marker);
}

// Each end loses at most one quote, independently of the other, so an unpaired quote goes too. The
// second trim removes white space that stood inside the quotes.
std::string unquote_attribute(std::string_view value) {
  value = trim(value);
  if (value.starts_with('"')) value.remove_prefix(1);
  if (value.ends_with('"')) value.remove_suffix(1);
  return std::string(trim(value));
}

// The header's tokens: split at white space outside double quotes; a quote stays in its token.
std::vector<std::string> header_tokens(std::string_view header) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < header.size();) {
    std::size_t start = i;
    char32_t c = base::next_scalar(header, &i);
    // The quote flips the state before the white-space test and is still appended, so `file="my
    // dir/a.txt"` stays one token with its quotes for unquote_attribute to remove. An unclosed
    // quote makes the rest of the header one token.
    if (c == U'"') quoted = !quoted;
    if (!quoted && detail::is_white(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.append(header.substr(start, i - start));
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

void read_header(std::string_view open_line, PatchBlock* block) {
  std::string_view header = detail::strip_leading_runs(trim_start(open_line), kOpenMarker);
  header = trim(detail::strip_trailing_runs(header, ">>>"));
  for (const std::string& token : header_tokens(header)) {
    // Both keys are five bytes long, so a shorter token cannot match. A bare `file=` passes and
    // gives an empty path, which judge_block reports.
    if (token.size() <= 4) continue;
    std::string_view t = token;
    if (t.starts_with("file=")) {
      // A repeated `file=` overwrites the earlier one, so the last path wins.
      block->path = detail::slashes(unquote_attribute(t.substr(5)));
    } else if (t.starts_with("mode=")) {
      // Another mode value is ignored and leaves the block anchored, which is the default.
      if (detail::ascii_iequals(unquote_attribute(t.substr(5)), "replace")) block->replace = true;
    }
  }
}

enum class BodyMarker { none, anchor, remove, insert, end };

// The whole trimmed line must equal the marker, apart from ASCII case. A line such as `@@ anchor
// here` is therefore ordinary body text.
BodyMarker body_marker(std::string_view line) {
  std::string_view t = trim(line);
  if (detail::ascii_iequals(t, "@@ anchor")) return BodyMarker::anchor;
  if (detail::ascii_iequals(t, "--- remove")) return BodyMarker::remove;
  if (detail::ascii_iequals(t, "+++ insert")) return BodyMarker::insert;
  if (detail::ascii_iequals(t, "@@ end")) return BodyMarker::end;
  return BodyMarker::none;
}

bool has_lines(const PatchHunk& hunk) {
  return !hunk.anchor.empty() || !hunk.remove.empty() || !hunk.insert.empty();
}

// A small state machine: `state` names the section that receives the next plain line. `@@ anchor`
// and `@@ end` finish the current hunk, while `--- remove` and `+++ insert` only switch section,
// so a hunk may start without an anchor. Lines outside a section are dropped. For example anchor,
// A, insert, B, anchor, C, remove, D gives two hunks: A with insert B, then C with remove D.
std::vector<PatchHunk> read_hunks(const std::vector<std::string>& body) {
  std::vector<PatchHunk> hunks;
  PatchHunk current;
  BodyMarker state = BodyMarker::none;
  auto finish = [&] {
    // A hunk without lines is dropped, so `@@ anchor` directly followed by `@@ end` leaves
    // nothing. The reset afterwards is needed because a moved-from hunk has no guaranteed content.
    if (has_lines(current)) hunks.push_back(std::move(current));
    current = PatchHunk{};
  };
  for (const std::string& line : body) {
    switch (BodyMarker marker = body_marker(line)) {
      case BodyMarker::anchor:
        finish();
        state = marker;
        break;
      case BodyMarker::remove:
      case BodyMarker::insert:
        state = marker;
        break;
      case BodyMarker::end:
        finish();
        state = BodyMarker::none;
        break;
      case BodyMarker::none:
        if (state == BodyMarker::anchor) current.anchor.push_back(line);
        if (state == BodyMarker::remove) current.remove.push_back(line);
        if (state == BodyMarker::insert) current.insert.push_back(line);
        break;
    }
  }
  finish();
  return hunks;
}

PatchFault malformed(std::string message) {
  return PatchFault{PatchFaultKind::malformed, std::move(message)};
}

// Judges a read block; `closed` false means the text or the next open line came first.
void judge_block(std::vector<std::string> body, bool closed, PatchBlock* block) {
  // The checks run in a fixed order and the first fault ends them. The path comes first because
  // the later messages quote it; a block that fails before read_hunks keeps an empty hunk list.
  const std::string& path = block->path;
  if (path.empty()) {
    block->fault = malformed("the block header names no file \u2014 expected `file=path/to/file`");
    return;
  }
  if (!closed) {
    block->fault = malformed("the block for " + path + " was never closed with `" +
                             std::string(kCloseSentinel) + "`");
    return;
  }
  // Fence lines must go before read_hunks runs, or a fence wrapped around the body or a section
  // would be kept as lines to match or insert.
  std::erase_if(body, [](const std::string& line) { return is_fence_line(line); });
  auto elision = std::find_if(body.begin(), body.end(),
                              [](const std::string& line) { return is_elision_line(line); });
  // One summarising line refuses the whole block: placed as content, it would stand in the file
  // where the left-out lines belong.
  if (elision != body.end()) {
    block->fault = PatchFault{PatchFaultKind::elided, "the block for " + path +
                                                          " summarises instead of quoting: `" +
                                                          std::string(trim(*elision)) + "`"};
    return;
  }
  block->hunks = read_hunks(body);
  if (!block->replace) {
    if (block->hunks.empty()) {
      block->fault = malformed("the block for " + path +
                               " has no hunks \u2014 expected `@@ anchor` / `--- remove` / "
                               "`+++ insert` / `@@ end`");
      return;
    }
    for (std::size_t n = 0; n < block->hunks.size(); ++n) {
      const PatchHunk& hunk = block->hunks[n];
      // An insert alone gives placement no position to search for. The message counts from 1, so
      // index 1 is reported as hunk 2.
      if (hunk.anchor.empty() && hunk.remove.empty()) {
        block->fault = malformed("hunk " + std::to_string(n + 1) + " of " + path +
                                 " has neither an anchor nor lines to remove, so there is "
                                 "nothing to place it against");
        return;
      }
    }
    return;
  }
  // An `+++ insert` marker with no lines under it also ends here, because read_hunks drops empty
  // hunks and the count is then 0.
  if (block->hunks.size() != 1 || !block->hunks[0].remove.empty()) {
    block->fault = malformed("mode=replace on " + path +
                             " must carry exactly one `+++ insert` section and nothing else");
  }
}

// Replaces whatever fault judge_block set and empties the hunks, so no part of a torn block
// reaches placement and its reported hunk count is 0.
void mark_damaged(std::string_view sentinel, PatchBlock* block) {
  block->fault =
      PatchFault{PatchFaultKind::damaged, damaged_sentinel_fault(block->path, trim(sentinel))};
  block->hunks.clear();
}

// Reads the block opened at lines[i]; gives the line the scan continues at.
std::size_t read_block(const std::vector<std::string>& lines, std::size_t i,
                       std::vector<PatchBlock>* blocks) {
  // The body ends at a close marker, at the next open marker, at a torn sentinel or at the end of
  // the text. Only the first of these sets `closed`. The next open marker is left in place so that
  // the walk reads it as a block of its own.
  std::vector<std::string> body;
  bool closed = false;
  std::optional<std::string_view> sentinel;
  std::size_t next = lines.size();
  for (std::size_t j = i + 1; j < lines.size(); ++j) {
    const std::string& line = lines[j];
    if (begins_with_marker(line, kCloseMarker)) {
      closed = true;
      next = j + 1;
      break;
    }
    if (begins_with_marker(line, kOpenMarker)) {
      next = j;
      break;
    }
    PatchMarkerKind kind = patch_marker_kind(line);
    if (kind != PatchMarkerKind::none) {
      sentinel = line;
      // A torn end belongs to this block and is consumed. A torn open starts another one, so the
      // walk must meet it again and pass it to read_damaged_block.
      next = kind == PatchMarkerKind::end ? j + 1 : j;
      break;
    }
    body.push_back(line);
  }
  PatchBlock block;
  read_header(lines[i], &block);
  judge_block(std::move(body), closed, &block);
  // This has to follow judge_block, which would otherwise report the block as never closed and
  // hide the real cause.
  if (sentinel) mark_damaged(*sentinel, &block);
  blocks->push_back(std::move(block));
  return next;
}

// Reads the damaged block whose torn open sentinel is lines[i]: it swallows lines up to the
// next close line (consumed) or open line (not consumed), so no half block becomes content.
std::size_t read_damaged_block(const std::vector<std::string>& lines, std::size_t i,
                               std::vector<PatchBlock>* blocks) {
  PatchBlock block;
  std::string_view head = detail::strip_trailing_runs(trim_start(lines[i]), ">>>");
  if (std::size_t at = head.find("file="); at != std::string_view::npos) {
    std::string_view value = head.substr(at + 5);
    std::size_t end = 0;
    // `end` moves only past complete scalars that are not white space, so the value is cut at the
    // first white space and never inside a multi-byte character.
    for (std::size_t k = 0; k < value.size();) {
      if (detail::is_white(base::next_scalar(value, &k))) break;
      end = k;
    }
    block.path = detail::slashes(unquote_attribute(value.substr(0, end)));
  }
  mark_damaged(lines[i], &block);
  blocks->push_back(std::move(block));
  for (std::size_t j = i + 1; j < lines.size(); ++j) {
    const std::string& line = lines[j];
    PatchMarkerKind kind = patch_marker_kind(line);
    // Intact and torn closes are both consumed, and intact and torn opens are both left for the
    // walk, the same split as in read_block.
    if (begins_with_marker(line, kCloseMarker) || kind == PatchMarkerKind::end) return j + 1;
    if (begins_with_marker(line, kOpenMarker) || kind == PatchMarkerKind::open) return j;
  }
  return lines.size();
}

}  // namespace

std::string_view patch_fault_verdict(PatchFaultKind kind) {
  switch (kind) {
    case PatchFaultKind::malformed:
      return "malformed";
    case PatchFaultKind::anchor_miss:
      return "anchor-miss";
    case PatchFaultKind::anchor_ambiguous:
      return "anchor-ambiguous";
    case PatchFaultKind::elided:
      return "elided";
    case PatchFaultKind::no_op:
      return "no-op";
    case PatchFaultKind::damaged:
      return "damaged";
  }
  return "malformed";
}

std::vector<PatchBlock> parse_patch_blocks(std::string_view answer) {
  std::vector<std::string> lines = detail::split_answer_lines(answer);
  std::vector<PatchBlock> blocks;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (begins_with_marker(lines[i], kOpenMarker)) {
      i = read_block(lines, i, &blocks);
    } else if (patch_marker_kind(lines[i]) == PatchMarkerKind::open) {
      i = read_damaged_block(lines, i, &blocks);
    } else {
      ++i;
    }
  }
  // Faulty and damaged blocks count as blocks too, so an answer with even one recognisable open
  // marker is not read as a diff.
  if (blocks.empty()) return detail::read_unified_diffs(lines);
  return blocks;
}

// Drops only the "\r" of each "\r\n"; a lone "\r" stays. For "a\r\nb" the first run is "a" and the
// second starts at the line feed, giving "a\nb".
std::string normalise_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find("\r\n", start);
    if (at == std::string_view::npos) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, at - start));
    start = at + 1;  // the "\n" starts the next run
  }
}

PatchMarkerKind patch_marker_kind(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.starts_with("<<<") || !t.ends_with(">>>")) return PatchMarkerKind::none;
  // Intact markers give none because this function reports only torn ones; the callers test for
  // intact markers themselves, before they call it.
  if (t.starts_with(kOpenMarker) || t.starts_with(kCloseMarker)) return PatchMarkerKind::none;
  if (bounded_edit_distance(t, kCloseSentinel) <= 2) return PatchMarkerKind::end;
  // The open line carries attributes after its marker, so only its head is compared.
  std::size_t head = 0;
  for (std::size_t k = 0; k < kOpenMarker.size() && head < t.size(); ++k) {
    // Takes as many scalars as kOpenMarker has bytes. Cutting by bytes could split a multi-byte
    // character that replaced one letter of the marker.
    base::next_scalar(t, &head);
  }
  if (bounded_edit_distance(t.substr(0, head), kOpenMarker) <= 2) return PatchMarkerKind::open;
  return PatchMarkerKind::none;
}

// Edit distance counted in scalars, exact only up to 2. From 3 on the value just means too far
// apart, which is enough for callers that test for `<= 2`. For "cat" and "cut" the single
// substitution is carried along the diagonal and the result is 1.
std::size_t bounded_edit_distance(std::string_view a, std::string_view b) {
  std::u32string x = detail::scalars(a);
  std::u32string y = detail::scalars(b);
  std::size_t longer = std::max(x.size(), y.size());
  // The distance is at least the difference in length, so 3 or more settles it without the table.
  if (longer - std::min(x.size(), y.size()) >= 3) return 3;
  std::vector<std::size_t> previous(y.size() + 1);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    row[0] = i;
    std::size_t smallest = row[0];
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t substitute = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitute});
      smallest = std::min(smallest, row[j]);
    }
    // Later rows are built from this one by adding 0 or 1, so their smallest value cannot fall
    // below it and the distance cannot return to 2.
    if (smallest > 2) return 3;
    // The finished row becomes `previous`, which is why the result is read from there after the
    // loop.
    std::swap(previous, row);
  }
  return previous[y.size()];
}

// Accepts a fence with at most one plain language word: "```cpp" passes, while "```cpp title"
// fails at the space and "```a/b" at the slash. That makes it narrower than a general fence test
// and keeps more lines as content.
bool is_fence_line(std::string_view line) {
  std::string_view t = trim(line);
  if (t.size() < 3) return false;
  std::string_view run;
  if (t.starts_with("```")) {
    run = "```";
  } else if (t.starts_with("~~~")) {
    run = "~~~";
  } else {
    return false;
  }
  std::string_view rest = detail::strip_leading_runs(t, run);
  // The first strip removes markers in threes, so a fence of five leaves two; this one takes the
  // remainder.
  rest = detail::strip_leading_runs(rest, run.substr(0, 1));
  for (std::size_t i = 0; i < rest.size();) {
    char32_t c = base::next_scalar(rest, &i);
    bool allowed = detail::is_letter_or_digit(c) || c == U'+' || c == U'-' || c == U'#' ||
                   c == U'.' || c == U'_';
    if (!allowed) return false;
  }
  return true;
}

// Three shapes count as a summary: dots alone, an opening ellipsis with one of the phrases, or a
// phrase in a line that starts with `[`. So "... rest of the file" and "[truncated]" match, but
// "...args" has no phrase, and "the rest of it" has neither an ellipsis nor a bracket in front.
// Comment marks are stripped first, so a commented summary is seen as well.
bool is_elision_line(std::string_view line) {
  std::string_view s = trim(line);
  if (s.empty()) return false;
  std::string lowered = base::ascii_lower(trim(detail::strip_comment_wrapping(s)));
  std::string_view t = lowered;
  if (t.empty()) return false;
  bool opens_with_ellipsis = false;
  if (t.starts_with("...") || t.starts_with("\u2026")) {
    bool only_dots = true;
    for (std::size_t i = 0; i < t.size();) {
      char32_t c = base::next_scalar(t, &i);
      if (c != U'.' && c != U'\u2026' && c != U' ') only_dots = false;
    }
    if (only_dots) return true;
    opens_with_ellipsis = true;
  }
  bool phrase = false;
  for (std::string_view p :
       {"unchanged", "rest of", "remains the same", "as before", "snip", "truncated"}) {
    if (t.find(p) != std::string_view::npos) phrase = true;
  }
  return opens_with_ellipsis ? phrase : phrase && t.starts_with('[');
}

std::string damaged_sentinel_fault(std::string_view path, std::string_view sentinel) {
  std::string subject = path.empty() ? "a block" : "the block for " + std::string(path);
  return subject + " arrived with a damaged sentinel (`" + std::string(trim(sentinel)) +
         "`): the answer was read before the page had finished rendering it. Nothing is queued "
         "from a torn read; the page is read again once it settles.";
}

}  // namespace qor::patch
