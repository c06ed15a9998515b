#pragma once

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::search {

// The literal strings ("atoms") a pattern cannot match without, found by the engine's prefilter
// analysis, so a plain substring scan can pass over text the pattern cannot match. Atoms are in
// lower case; they are sought in text lowered the same way, which is only exact for ASCII text.
// Atoms shorter than this are too common to pick lines by.
inline constexpr size_t kLineAtomBytes = 3;

class LinePrefilter {
 public:
  // Absent when some match needs no atom at all (an empty match, a match made only of classes or
  // repeats): then every line stays a candidate.
  static std::unique_ptr<LinePrefilter> build(const std::string& pattern,
                                              const RE2::Options& options);

  // The literal itself, matched byte for byte (a search for a literal with its letter case).
  static std::unique_ptr<LinePrefilter> exact(std::string literal);

  const std::vector<std::string>& atoms() const { return atoms_; }
  // Whether the atoms are sought in the lowered text (all but exact ones).
  bool wants_lowered_text() const { return !exact_; }

  // The atoms (indices into atoms()) lines are picked by: every line holding a match holds one
  // of them. Empty when only short atoms could pick lines, which would pick nearly every line.
  const std::vector<int>& line_atoms() const { return line_atoms_; }

  // Whether text holding exactly the atoms `present` (indices into atoms()) can hold a match.
  bool admits(const std::vector<int>& present) const;

 private:
  LinePrefilter() = default;
  re2::FilteredRE2 filter_{1};
  std::vector<std::string> atoms_;
  std::vector<int> line_atoms_;
  bool exact_ = false;
};

// Walks the candidate positions of one text (lowered unless the atoms are exact): each next place
// where some atom begins.
// Every match of the pattern lies on a line holding at least one atom.
class AtomScan {
 public:
  // `text` must outlive the scan.
  AtomScan(const LinePrefilter& filter, std::string_view text);

  // False when the atoms the whole text holds cannot make up a match.
  bool text_admits() const { return admits_; }

  // The first position at or after `from` where one of the filter's line atoms (all atoms when
  // it has none) begins, or npos.
  size_t next_at_or_after(size_t from);

 private:
  const LinePrefilter& filter_;
  std::string_view text_;
  std::vector<size_t> next_;  // per atom: where it next begins, npos when no more
  std::vector<int> walked_;   // the atoms positions are taken from: the line atoms, else all
  bool admits_ = false;
};

// Copies `text` into `out` with ASCII letters lowered; false (and `out` unfinished) when the text
// holds a byte outside ASCII.
bool lower_ascii(std::string_view text, std::string& out);

}  // namespace qor::search
