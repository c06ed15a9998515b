/*
 * Gives the adapter its own names for the shared path helpers, and a file ranking fixed to one
 * pick cap.
 */
#include "qor/context/adapter.h"

#include "qor/context/scan.h"
#include "qor/context/score.h"
#include "qor/context/terms.h"

namespace qor::context {

namespace {
// The adapter attaches at most this many keyword files per prompt.
constexpr std::size_t kAdapterPickCap = 12;
}  // namespace

std::vector<std::string> context_path_tokens(std::string_view text) {
  return context_split_words(text);
}

bool context_term_matches(const std::vector<std::string>& tokens, std::string_view term) {
  return words_match_term(tokens, term);
}

std::string context_stem(std::string_view term) { return term_stem(term); }

bool context_is_overview_doc(std::string_view path) { return is_doc_path(path); }

std::vector<std::string> context_rank_files(const std::vector<RankCandidate>& candidates,
                                            const std::vector<std::string>& terms) {
  // The braces below fill ContextFile by position, so its field order (rel, size, importance) has
  // to match that list.
  std::vector<ContextFile> files;
  files.reserve(candidates.size());
  for (const RankCandidate& c : candidates) files.push_back({c.path, c.size, c.importance});
  std::vector<std::string> paths;
  // The scorer returns its picks by value and they live until the loop ends, so each path can be
  // moved out instead of copied.
  for (ContextFile& file : context_score_files(files, terms, kAdapterPickCap)) {
    paths.push_back(std::move(file.rel));
  }
  return paths;
}

}  // namespace qor::context
