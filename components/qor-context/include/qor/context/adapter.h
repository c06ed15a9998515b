#pragma once

// The names the adapter's keyword grounding uses, over the desktop program's own context
// functions, so both programs rank and match exactly alike. context_query_terms,
// context_keep_term and context_skip_dir it uses under their own names (terms.h, scan.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::context {

struct RankCandidate {
  std::string path;
  std::uint64_t size = 0;
  std::int32_t importance = 0;
};

std::vector<std::string> context_path_tokens(std::string_view text);
bool context_term_matches(const std::vector<std::string>& tokens, std::string_view term);
std::string context_stem(std::string_view term);
bool context_is_overview_doc(std::string_view path);

// The picked paths in pick order, at most 12.
std::vector<std::string> context_rank_files(const std::vector<RankCandidate>& candidates,
                                            const std::vector<std::string>& terms);

}  // namespace qor::context
