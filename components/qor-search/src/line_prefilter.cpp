/*
 * Rules out text that a pattern cannot match by seeking the literal strings a match needs. build()
 * gets these atoms from RE2's FilteredRE2, exact() uses one given literal, and admits() tells
 * whether a set of found atoms leaves a match possible. AtomScan first judges the whole text
 * through admits(), then next_at_or_after() steps through the places where atoms begin, keeping
 * the next position of each atom in next_.
 */
#include "line_prefilter.h"

#include <string.h>

#include <algorithm>

namespace qor::search {

std::unique_ptr<LinePrefilter> LinePrefilter::build(const std::string& pattern,
                                                    const RE2::Options& options) {
  std::unique_ptr<LinePrefilter> filter(new LinePrefilter());
  int id = 0;
  if (filter->filter_.Add(pattern, options, &id) != RE2::NoError) return nullptr;
  filter->filter_.Compile(&filter->atoms_);
  // If a match is possible with no atom present, missing atoms prove nothing, so there is no
  // filter to offer.
  if (filter->atoms_.empty() || filter->admits({})) return nullptr;
  for (const std::string& atom : filter->atoms_) {
    if (atom.empty()) return nullptr;
  }
  // Short atoms ("(", a space) sit on nearly every line. When the long ones alone are needed
  // (no match can do with short atoms only), lines are picked by the long ones.
  std::vector<int> short_atoms;
  std::vector<int> long_atoms;
  for (size_t i = 0; i < filter->atoms_.size(); ++i) {
    (filter->atoms_[i].size() < kLineAtomBytes ? short_atoms : long_atoms)
        .push_back(static_cast<int>(i));
  }
  if (!filter->admits(short_atoms)) filter->line_atoms_ = std::move(long_atoms);
  return filter;
}

std::unique_ptr<LinePrefilter> LinePrefilter::exact(std::string literal) {
  if (literal.empty()) return nullptr;
  std::unique_ptr<LinePrefilter> filter(new LinePrefilter());
  filter->atoms_.push_back(std::move(literal));
  filter->exact_ = true;
  if (filter->atoms_[0].size() >= kLineAtomBytes) filter->line_atoms_ = {0};
  return filter;
}

bool LinePrefilter::admits(const std::vector<int>& present) const {
  // An exact filter has a single atom and leaves filter_ unused, so anything in `present` means
  // the literal was found.
  if (exact_) return !present.empty();
  std::vector<int> passing;
  filter_.AllPotentials(present, &passing);
  return !passing.empty();
}

namespace {

// An atom not sought yet.
constexpr size_t kUnsought = std::string_view::npos - 1;

}  // namespace

AtomScan::AtomScan(const LinePrefilter& filter, std::string_view text)
    : filter_(filter), text_(text) {
  const std::vector<std::string>& atoms = filter_.atoms();
  next_.assign(atoms.size(), kUnsought);
  walked_ = filter_.line_atoms();
  if (walked_.empty()) {
    for (size_t i = 0; i < atoms.size(); ++i) walked_.push_back(static_cast<int>(i));
  }
  // Longer atoms first: they are the rarer ones. The scan stops as soon as the atoms found admit
  // a match, or those still unsought could no longer make one up.
  std::vector<int> order(atoms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return atoms[a].size() > atoms[b].size(); });
  std::vector<int> present;
  for (size_t k = 0; k < order.size(); ++k) {
    auto i = static_cast<size_t>(order[k]);
    const void* at = ::memmem(text_.data(), text_.size(), atoms[i].data(), atoms[i].size());
    if (at != nullptr) {
      next_[i] = static_cast<size_t>(static_cast<const char*>(at) - text_.data());
      present.push_back(static_cast<int>(i));
      if (filter_.admits(present)) {
        admits_ = true;
        return;
      }
      continue;
    }
    next_[i] = std::string_view::npos;
    // Assumes that each atom not sought yet will be found. If even that set admits no match, the
    // rest need no scan and admits_ stays false.
    std::vector<int> hopeful = present;
    hopeful.insert(hopeful.end(), order.begin() + static_cast<std::ptrdiff_t>(k) + 1, order.end());
    std::sort(hopeful.begin(), hopeful.end());
    if (!filter_.admits(hopeful)) return;
  }
}

size_t AtomScan::next_at_or_after(size_t from) {
  const std::vector<std::string>& atoms = filter_.atoms();
  size_t best = std::string_view::npos;
  for (int index : walked_) {
    auto i = static_cast<size_t>(index);
    if (next_[i] == std::string_view::npos) continue;
    // A cached position still at or after `from` is reused, so successive calls must not pass a
    // smaller `from`. With atom "foo" in "foo bar foo", position 0 serves from = 0, from = 1 moves
    // it to 8, and from = 5 reuses 8.
    if (next_[i] == kUnsought || next_[i] < from) {
      // Without this check, a `from` beyond the end would make the remaining length wrap to a huge
      // value.
      const void* at = from >= text_.size() ? nullptr
                                            : ::memmem(text_.data() + from, text_.size() - from,
                                                       atoms[i].data(), atoms[i].size());
      next_[i] = at == nullptr ? std::string_view::npos
                               : static_cast<size_t>(static_cast<const char*>(at) - text_.data());
    }
    best = std::min(best, next_[i]);
  }
  return best;
}

bool lower_ascii(std::string_view text, std::string& out) {
  out.resize(text.size());
  unsigned char seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Collecting the bits of the whole text lets one test after the loop detect a byte outside
    // ASCII.
    seen |= c;
    // The subtraction wraps in a byte, so one comparison covers both ends of the range: '@' (0x40)
    // gives 255 and stays, while 'B' (0x42) gives 1 and becomes 0x62, 'b'.
    out[i] = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c | 0x20 : c);
  }
  return (seen & 0x80) == 0;
}

}  // namespace qor::search
