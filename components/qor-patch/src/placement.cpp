/*
 * Turns a parsed patch block and a file's old text into the patched text, or into a fault. The old
 * text is brought to "\n" breaks and split into lines; each hunk then looks for its anchor plus
 * its removed lines, first exactly, then with whitespace collapsed, and is spliced in before the
 * next hunk is tried. Later hunks therefore search the result of earlier ones. The first missing
 * or ambiguous hunk ends the whole placement, so no partly patched text is returned.
 */
#include "qor/patch/placement.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "qor/base/utf8.h"
#include "text.h"

namespace qor::patch {
namespace {

using Lines = std::vector<std::string>;

// The file's lines in both forms, the collapsed ones made only once a search needs them.
class FileLines {
 public:
  explicit FileLines(Lines lines) : lines_(std::move(lines)) {}
  // Whoever edits through this reference must call changed() afterwards, or collapsed() keeps
  // answering for the old lines.
  Lines& lines() { return lines_; }
  const std::vector<std::string>& collapsed() {
    if (!collapsed_) {
      collapsed_.emplace();
      collapsed_->reserve(lines_.size());
      for (const std::string& line : lines_) collapsed_->push_back(collapse_whitespace(line));
    }
    return *collapsed_;
  }
  void changed() { collapsed_.reset(); }

 private:
  Lines lines_;
  std::optional<Lines> collapsed_;
};

Lines collapse_all(const Lines& lines) {
  Lines out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(collapse_whitespace(line));
  return out;
}

// Returns at most two positions, since a second match already proves ambiguity. Overlapping
// matches count: {x, x} is found at 0 and 1 in {x, x, x}. An empty needle finds nothing, so a hunk
// without anchor and removed lines is never placed.
std::vector<std::size_t> find_in(const Lines& haystack, const Lines& needle) {
  std::vector<std::size_t> found;
  if (needle.empty() || needle.size() > haystack.size()) return found;
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    if (haystack[at] != needle[0]) continue;
    if (std::equal(needle.begin() + 1, needle.end(), haystack.begin() + at + 1)) {
      found.push_back(at);
      if (found.size() == 2) break;
    }
  }
  return found;
}

// Lets place_replace count an old file that differs from the new text only by breaks at its end as
// unchanged.
std::string strip_trailing_breaks(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

std::string join(const Lines& lines) {
  std::string out;
  std::size_t size = lines.size();
  for (const std::string& line : lines) size += line.size();
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

bool leading_white_has_tab(std::string_view line) {
  for (char c : line) {
    if (c == '\t') return true;
    if (c != ' ') return false;
  }
  return false;
}

// When the insert of a marker block repeats the anchor's tail or head, the model meant an
// insertion beside the anchor, not a second copy of it. Gives true when the hunk was read that way.
bool reinterpret(PatchHunk* hunk) {
  // A hunk that already removes lines is left alone. Collapsed copies are compared, but the
  // original lines are edited.
  if (!hunk->remove.empty() || hunk->anchor.empty() || hunk->insert.empty()) return false;
  Lines anchor = collapse_all(hunk->anchor);
  Lines insert = collapse_all(hunk->insert);
  std::size_t a = anchor.size();
  std::size_t i = insert.size();
  auto significant_tail = [&](std::size_t count) {
    return std::any_of(hunk->anchor.end() - static_cast<std::ptrdiff_t>(count), hunk->anchor.end(),
                       [](const std::string& line) { return is_significant_line(line); });
  };
  // Shared tail: anchor {A, B} with insert {X, B} gives k = 1, so B moves from anchor to remove
  // and X lands before B. Anchor plus remove is still {A, B}, so the search stays the same.
  std::size_t k = 0;
  while (k < std::min(a, i) && anchor[a - 1 - k] == insert[i - 1 - k]) ++k;
  // The insert must add at least one line, and repeating only lines such as "}" is no evidence.
  if (k > 0 && k < i && significant_tail(k)) {
    hunk->remove.assign(hunk->anchor.end() - static_cast<std::ptrdiff_t>(k), hunk->anchor.end());
    hunk->anchor.resize(a - k);
    return true;
  }
  // Anchor {A, B} with insert {B, X} gives p = 1 and leaves {X} to go in after B. If the longest
  // overlap holds no significant line, a shorter one, being part of it, can't either.
  std::size_t p = 0;
  for (std::size_t candidate = std::min(a, i); candidate >= 1; --candidate) {
    if (std::equal(anchor.end() - static_cast<std::ptrdiff_t>(candidate), anchor.end(),
                   insert.begin())) {
      p = candidate;
      break;
    }
  }
  if (p > 0 && p < i && significant_tail(p)) {
    hunk->insert.erase(hunk->insert.begin(), hunk->insert.begin() + static_cast<std::ptrdiff_t>(p));
    return true;
  }
  return false;
}

// Shifts a line by delta columns and rebuilds its indentation at four columns to a tab: width 2
// with delta 4 becomes one tab and two spaces, or six spaces. Negative widths become zero, and
// blank lines come out empty.
std::string reindent(std::string_view line, long delta, bool tabs) {
  std::string_view body = detail::trim_start(line);
  if (detail::trim(line).empty()) return std::string();
  long width = static_cast<long>(indent_width(line)) + delta;
  if (width < 0) width = 0;
  std::string out;
  if (tabs) {
    out.append(static_cast<std::size_t>(width / 4), '\t');
    out.append(static_cast<std::size_t>(width % 4), ' ');
  } else {
    out.append(static_cast<std::size_t>(width), ' ');
  }
  out += body;
  return out;
}

std::string anchor_miss_message(std::size_t n, const std::string& path, const Lines& needle,
                                const Lines& collapsed_file) {
  Lines wanted = collapse_all(needle);
  std::size_t best = 0;
  for (std::size_t at = 0; at < collapsed_file.size() && best < wanted.size(); ++at) {
    std::size_t run = 0;
    while (run < wanted.size() && at + run < collapsed_file.size() &&
           collapsed_file[at + run] == wanted[run]) {
      ++run;
    }
    best = std::max(best, run);
  }
  std::string miss = best < needle.size() ? std::string(detail::trim(needle[best])) : "";
  std::string detail;
  if (best == 0) {
    detail = "this anchor line is not in the file \u2014 `" + miss + "`";
  } else {
    std::string wanted_line = best < wanted.size() ? wanted[best] : "";
    bool elsewhere = std::find(collapsed_file.begin(), collapsed_file.end(), wanted_line) !=
                     collapsed_file.end();
    detail =
        "the first " + std::to_string(best) + " anchor line(s) match, but line " +
        std::to_string(best + 1) +
        (elsewhere ? " is not where the anchor puts it \u2014 `" : " is not in the file \u2014 `") +
        miss + "`";
  }
  return "hunk " + std::to_string(n) + " of " + path + ": " + detail +
         ". Copy the anchor from the attached file rather than retyping it.";
}

PatchFault ambiguous(std::size_t n, const std::string& path, bool normalised) {
  std::string why = normalised ? " once whitespace is ignored."
                               : ", so there is no way to know which one it means.";
  return PatchFault{PatchFaultKind::anchor_ambiguous,
                    "hunk " + std::to_string(n) + " of " + path +
                        ": its anchor occurs more than once" + why +
                        " Extend the anchor upward until it is unique."};
}

// Replaces the whole file with the first hunk's insert, so the block must hold a hunk. A changed
// text gets a final break even if the old file had none.
PlacementResult place_replace(const PatchBlock& block, const std::string& old_normal, bool crlf) {
  std::string text = join(block.hunks.front().insert);
  if (text == strip_trailing_breaks(old_normal)) return PatchFault{PatchFaultKind::no_op, ""};
  PatchPlacement placement;
  placement.text = finish_patched_text(std::move(text), crlf, true);
  placement.hunks = 1;
  return placement;
}

}  // namespace

PlacementResult place_patch_hunks(std::string_view old_text, const PatchBlock& block) {
  if (block.fault) return *block.fault;
  bool crlf = old_text.find("\r\n") != std::string_view::npos;
  bool final_break = old_text.empty() || old_text.back() == '\n';
  std::string old_normal = detail::normalise_all_line_breaks(old_text);
  if (block.replace) return place_replace(block, old_normal, crlf);

  Lines original = detail::split_normalised_lines(old_normal);
  // Splitting "a\nb\n" yields {a, b, ""}; the last entry stands for the final break, which is put
  // back after joining.
  if (final_break && !original.empty() && original.back().empty()) original.pop_back();
  FileLines file(std::move(original));
  PatchPlacement placement;
  placement.hunks = block.hunks.size();
  for (std::size_t index = 0; index < block.hunks.size(); ++index) {
    std::size_t n = index + 1;
    // A copy, because reinterpret() may rewrite it. Diff hunks skip that step, as they mark
    // removed lines themselves.
    PatchHunk hunk = block.hunks[index];
    bool reinterpreted = !block.from_diff && reinterpret(&hunk);
    Lines needle = hunk.anchor;
    needle.insert(needle.end(), hunk.remove.begin(), hunk.remove.end());

    bool normalised = false;
    // A single exact match wins even if other places would match with whitespace ignored.
    std::vector<std::size_t> found = find_in(file.lines(), needle);
    if (found.size() > 1) return ambiguous(n, block.path, false);
    if (found.empty()) {
      found = find_in(file.collapsed(), collapse_all(needle));
      if (found.size() > 1) return ambiguous(n, block.path, true);
      if (found.empty()) {
        return PatchFault{PatchFaultKind::anchor_miss,
                          anchor_miss_message(n, block.path, needle, file.collapsed())};
      }
      normalised = true;
    }
    std::size_t at = found.front();
    Lines& lines = file.lines();

    Lines put;
    put.reserve(hunk.insert.size());
    if (!normalised) {
      for (const std::string& line : hunk.insert) {
        put.push_back(detail::trim(line).empty() ? std::string() : line);
      }
    } else {
      // Retyped anchors come with their own indentation; the inserted lines follow the file's.
      bool by_remove = !hunk.remove.empty();
      // With nothing removed the anchor can't be empty here, because an empty needle is never
      // found.
      const std::string& patch_line = by_remove ? hunk.remove.front() : hunk.anchor.back();
      const std::string& file_line =
          lines[by_remove ? at + hunk.anchor.size() : at + hunk.anchor.size() - 1];
      // With the file line at 8 columns and the patch line at 4, delta is 4, and an inserted line
      // at 6 lands at 10.
      long delta =
          static_cast<long>(indent_width(file_line)) - static_cast<long>(indent_width(patch_line));
      bool tabs = leading_white_has_tab(file_line);
      for (const std::string& line : hunk.insert) put.push_back(reindent(line, delta, tabs));
    }

    // Overwrite in place, then shift the tail once for the difference in length.
    std::size_t from = at + hunk.anchor.size();
    // With three lines removed and one inserted, common is 1: one line is overwritten and two are
    // erased.
    std::size_t common = std::min(put.size(), hunk.remove.size());
    std::move(put.begin(), put.begin() + static_cast<std::ptrdiff_t>(common),
              lines.begin() + static_cast<std::ptrdiff_t>(from));
    auto rest = lines.begin() + static_cast<std::ptrdiff_t>(from + common);
    if (put.size() > common) {
      lines.insert(rest, std::make_move_iterator(put.begin() + static_cast<std::ptrdiff_t>(common)),
                   std::make_move_iterator(put.end()));
    } else {
      lines.erase(rest, rest + static_cast<std::ptrdiff_t>(hunk.remove.size() - common));
    }
    // Without this the next hunk could search collapsed lines from before the splice.
    file.changed();

    ++(normalised ? placement.normalised : placement.exact);
    if (reinterpreted) ++placement.reinterpreted;
  }
  std::string joined = join(file.lines());
  // Appended unconditionally, so that blank lines at the end of the file survive the edit.
  if (final_break) joined.push_back('\n');
  // Lines and their joined text determine each other, so an equal text means the line list did
  // not change. (Hunks cannot be placed in an empty file, the one case where they differ.)
  if (joined == old_normal) return PatchFault{PatchFaultKind::no_op, ""};
  placement.text = finish_patched_text(std::move(joined), crlf, false);
  return placement;
}

std::vector<std::size_t> find_needle(const std::vector<std::string>& lines,
                                     const std::vector<std::string>& needle, NeedleMatch match) {
  if (match == NeedleMatch::exact) return find_in(lines, needle);
  return find_in(collapse_all(lines), collapse_all(needle));
}

// A pending space is written only when a visible character follows, so "int \t x" becomes "int x".
// The original bytes are copied, so ill-formed ones stay as they are.
std::string collapse_whitespace(std::string_view line) {
  std::string_view t = detail::trim(line);
  std::string out;
  out.reserve(t.size());
  bool in_white = false;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t start = i;
    char32_t c = base::next_scalar(t, &i);
    if (detail::is_white(c)) {
      in_white = true;
      continue;
    }
    if (in_white) out.push_back(' ');
    in_white = false;
    out.append(t.substr(start, i - start));
  }
  return out;
}

// Four letters or digits make a line significant: "else" passes, "});" and "end;" don't. Counting
// stops at the fourth.
bool is_significant_line(std::string_view line) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size() && count < 4;) {
    if (detail::is_letter_or_digit(base::next_scalar(line, &i))) ++count;
  }
  return count >= 4;
}

// A tab moves to the next multiple of four: a space and a tab give 4, a tab and two spaces give 6.
std::size_t indent_width(std::string_view line) {
  std::size_t width = 0;
  for (char c : line) {
    if (c == ' ') {
      ++width;
    } else if (c == '\t') {
      width = (width / 4 + 1) * 4;
    } else {
      break;
    }
  }
  return width;
}

// Expects "\n" breaks only, since an existing "\r\n" would become "\r\r\n". The final break is
// added first so that it is expanded with the others.
std::string finish_patched_text(std::string text, bool crlf, bool final_break) {
  if (final_break && !text.ends_with('\n')) text.push_back('\n');
  if (!crlf) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace qor::patch
