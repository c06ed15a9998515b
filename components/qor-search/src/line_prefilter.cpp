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
  if (filter->atoms_.empty() || filter->admits({})) return nullptr;
  for (const std::string& atom : filter->atoms_) {
    if (atom.empty()) return nullptr;
  }
  return filter;
}

bool LinePrefilter::admits(const std::vector<int>& present) const {
  std::vector<int> passing;
  filter_.AllPotentials(present, &passing);
  return !passing.empty();
}

AtomScan::AtomScan(const LinePrefilter& filter, std::string_view lowered)
    : filter_(filter), text_(lowered) {
  const std::vector<std::string>& atoms = filter_.atoms();
  next_.assign(atoms.size(), std::string_view::npos);
  std::vector<int> present;
  for (size_t i = 0; i < atoms.size(); ++i) {
    const void* at = ::memmem(text_.data(), text_.size(), atoms[i].data(), atoms[i].size());
    if (at == nullptr) continue;
    next_[i] = static_cast<size_t>(static_cast<const char*>(at) - text_.data());
    present.push_back(static_cast<int>(i));
  }
  admits_ = !present.empty() && filter_.admits(present);
}

size_t AtomScan::next_at_or_after(size_t from) {
  const std::vector<std::string>& atoms = filter_.atoms();
  size_t best = std::string_view::npos;
  for (size_t i = 0; i < next_.size(); ++i) {
    if (next_[i] == std::string_view::npos) continue;
    if (next_[i] < from) {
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
    seen |= c;
    out[i] = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c | 0x20 : c);
  }
  return (seen & 0x80) == 0;
}

}  // namespace qor::search
