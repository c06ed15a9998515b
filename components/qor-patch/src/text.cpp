/*
 * Decodes, trims, compares and splits the UTF-8 text that the patch readers and the placement code
 * work on. Line handling is a chain: breaks are first normalised to "\n", and the splitter, which
 * looks for nothing else, then cuts the text at each one.
 */
#include "text.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/patch/patch_block.h"

namespace qor::patch::detail {

std::u32string scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(base::next_scalar(text, &i));
  return out;
}

// ASCII is answered directly; other scalars go to ICU's character data.
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

bool is_white(char32_t c) { return base::is_unicode_white_space(c); }

std::string_view trim(std::string_view text) { return base::utf8_trim(text); }
std::string_view trim_start(std::string_view text) { return base::utf8_trim_start(text); }
std::string_view trim_end(std::string_view text) { return base::utf8_trim_end(text); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

std::string slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// An empty run matches any text without shortening it, so without the guard the loop would never
// end.
std::string_view strip_leading_runs(std::string_view text, std::string_view run) {
  while (!run.empty() && text.starts_with(run)) text.remove_prefix(run.size());
  return text;
}

std::string_view strip_trailing_runs(std::string_view text, std::string_view run) {
  while (!run.empty() && text.ends_with(run)) text.remove_suffix(run.size());
  return text;
}

std::string_view strip_comment_wrapping(std::string_view text) {
  // Each leader gets one turn, in this order: "#//x" loses its "#" but keeps "//", whose turn has
  // passed. A leader behind a space stays too.
  for (std::string_view leader : {"<!--", "/*", "//", "#", "--", ";"}) {
    text = strip_leading_runs(text, leader);
  }
  text = strip_trailing_runs(text, "-->");
  return strip_trailing_runs(text, "*/");
}

std::string normalise_all_line_breaks(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out = normalise_line_breaks(text);
  // The "\r\n" pairs must be gone by now, or each would turn into two breaks.
  std::replace(out.begin(), out.end(), '\r', '\n');
  return out;
}

// A text with n breaks gives n + 1 lines, so joining them with "\n" restores it exactly; an empty
// text gives one empty line.
std::vector<std::string> split_normalised_lines(std::string_view normal) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(std::count(normal.begin(), normal.end(), '\n')) + 1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = normal.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(normal.substr(start));
      return lines;
    }
    lines.emplace_back(normal.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string> split_answer_lines(std::string_view text) {
  return split_normalised_lines(normalise_all_line_breaks(text));
}

}  // namespace qor::patch::detail
