/*
 * Ranks files against query terms by the words of their paths; contents are not read. Rare terms
 * weigh more than common ones, and importance adds a smaller share. The ranking is then thinned in
 * steps: files matching two ideas are preferred, weak scores are cut, and folders are limited so
 * that one does not fill the result. When there are no terms at all, a spread of documentation is
 * returned instead.
 */
#include "qor/context/score.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "qor/base/text_case.h"
#include "qor/context/terms.h"

namespace qor::context {
namespace {

// Points into the caller's file list. `matched` is the number of distinct stems hit, not of terms.
struct Scored {
  const ContextFile* file;
  double score;
  std::size_t matched;
};

std::size_t slash_count(std::string_view rel) {
  return static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/'));
}

std::string_view top_segment(std::string_view rel) {
  std::size_t slash = rel.find('/');
  return slash == std::string_view::npos ? rel : rel.substr(0, slash);
}

std::vector<ContextFile> documentation_fallback(const std::vector<ContextFile>& files) {
  std::vector<const ContextFile*> docs;
  for (const ContextFile& file : files) {
    if (is_doc_path(file.rel)) docs.push_back(&file);
  }
  // Important documents first, then shallow ones, then small ones; full ties keep the order of the
  // input.
  std::stable_sort(docs.begin(), docs.end(), [](const ContextFile* a, const ContextFile* b) {
    if (a->importance != b->importance) return a->importance > b->importance;
    std::size_t sa = slash_count(a->rel), sb = slash_count(b->rel);
    if (sa != sb) return sa < sb;
    return a->size < b->size;
  });
  std::vector<ContextFile> picks;
  std::set<std::string_view> groups;
  for (const ContextFile* doc : docs) {
    if (picks.size() >= 10) break;
    // Keeps the best document of each top folder. A file at the root has no folder, so it forms a
    // group of its own.
    if (!groups.insert(top_segment(doc->rel)).second) continue;
    picks.push_back(*doc);
  }
  return picks;
}

}  // namespace

bool is_doc_path(std::string_view rel) {
  std::string ext = name_extension(rel);
  if (ext == "md" || ext == "rst") return true;
  std::string lower = base::ascii_lower(rel);
  for (std::string_view word : {"readme", "architecture", "design", "claude", "overview"}) {
    // The whole path is searched, so a file in a folder called "design" counts as documentation
    // whatever its type.
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::vector<ContextFile> context_score_files(const std::vector<ContextFile>& files,
                                             const std::vector<std::string>& terms,
                                             std::size_t cap) {
  if (files.empty()) return {};
  const double n = static_cast<double>(files.size());
  // Runs parallel to `files`; the split is done once because each term is tested against each
  // path.
  std::vector<std::vector<std::string>> words;
  words.reserve(files.size());
  for (const ContextFile& file : files) words.push_back(context_split_words(file.rel));

  // Terms that hit too many files tell nothing apart and take no part.
  struct Term {
    const std::string* text;
    std::string stem;
    double weight;
  };
  std::vector<Term> used;
  // The floor of 40 governs up to 2000 files, so in a list of 40 or fewer no term is too common.
  // With 5000 files the bound is 100.
  const double common_bound = std::max(0.02 * n, 40.0);
  for (const std::string& term : terms) {
    std::size_t df = 0;
    for (const auto& list : words) {
      if (words_match_term(list, term)) ++df;
    }
    if (static_cast<double>(df) > common_bound) continue;
    // With 999 files, a term found in 1 weighs ln 1000, about 6.9, and one found in 10 weighs ln
    // 100, about 4.6. Using at least 1 avoids dividing by zero for a term that hits nothing.
    double weight = std::log((n + 1.0) / static_cast<double>(std::max<std::size_t>(df, 1)));
    used.push_back({&term, term_stem(term), weight});
  }

  std::vector<Scored> scored;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Forms of one word share a stem and count once, at their highest weight. The keys are views
    // into `used`, which must not grow from here on.
    std::map<std::string_view, double> best_per_stem;
    for (const Term& term : used) {
      if (!words_match_term(words[i], *term.text)) continue;
      auto [it, fresh] = best_per_stem.emplace(term.stem, term.weight);
      if (!fresh) it->second = std::max(it->second, term.weight);
    }
    if (best_per_stem.empty()) continue;
    double score = static_cast<double>(files[i].importance) / 5.0;
    for (const auto& [stem, weight] : best_per_stem) score += weight;
    scored.push_back({&files[i], score, best_per_stem.size()});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });

  // Files that match two ideas beat files that match one; only when none does, the best few
  // single-idea files are considered.
  std::vector<Scored> kept;
  for (const Scored& s : scored) {
    if (s.matched >= 2) kept.push_back(s);
  }
  if (kept.empty()) {
    kept.assign(scored.begin(), scored.begin() + std::min<std::size_t>(scored.size(), 8));
  }
  if (!kept.empty()) {
    // The list is still sorted, so its front is the best score; if that is 10, files below 5.5 are
    // dropped.
    double floor = 0.55 * kept.front().score;
    std::erase_if(kept, [floor](const Scored& s) { return s.score < floor; });
  }

  std::vector<ContextFile> picks;
  std::map<std::string_view, std::size_t> per_folder;
  std::size_t key_documents = 0;
  for (const Scored& s : kept) {
    if (key_documents >= 4) break;
    if (s.file->importance < 10) continue;
    picks.push_back(*s.file);
    // Key documents use up their folder's allowance of two, which the next loop checks.
    ++per_folder[parent_folder(s.file->rel)];
    ++key_documents;
  }
  for (const Scored& s : kept) {
    if (s.file->importance >= 10) continue;
    if (picks.size() >= cap) break;
    std::size_t& count = per_folder[parent_folder(s.file->rel)];
    if (count >= 2) continue;
    picks.push_back(*s.file);
    ++count;
  }
  // Terms that were given but matched nothing yield an empty result, so the caller can tell that
  // from a query without terms.
  if (terms.empty() && picks.empty()) return documentation_fallback(files);
  return picks;
}

}  // namespace qor::context
