#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::search {

// Unicode word boundaries on an engine whose "\b" and "\B" know only ASCII. A line is searched
// in a shadow form in which every character stands between two marker bytes, "_" after and
// before a word character and "." around any other, so that the engine's own assertion between
// two characters reads exactly their markers; the pattern is rewritten to take each character
// together with its two markers. The engine then finds every match the pattern has, where a
// check of the match it picked could refuse one and miss another.

// `regex` (its Perl classes already Unicode's, its "\b" and "\B" kept) rewritten for shadow
// text; nothing when it holds something the rewrite cannot carry over ("\C", one byte).
std::optional<std::string> shadow_pattern(std::string_view regex);

// The pattern that finds the first match of `shadowed` (with the inline `flags`) at or after an
// anchored start in shadow text, as its group 1.
std::string shadow_search(std::string_view flags, std::string_view shadowed);

// One line (valid UTF-8) in shadow form.
class ShadowLine {
 public:
  void assign(std::string_view line);

  const std::string& text() const { return text_; }
  std::size_t characters() const { return starts_.size() - 1; }
  // Where character `index` (or, at characters(), the line's end) begins, in the shadow text and
  // in the line.
  std::size_t shadow_offset(std::size_t index) const { return starts_[index] + 2 * index; }
  std::size_t line_offset(std::size_t index) const { return starts_[index]; }
  // The index of the character that begins at `shadow`, one of the offsets above.
  std::size_t index_at(std::size_t shadow) const;

 private:
  std::string text_;
  std::vector<std::size_t> starts_;  // each character's offset in the line, then the line's size
};

}  // namespace qor::search
