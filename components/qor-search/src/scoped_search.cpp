#include "qor/search/scoped_search.h"

#include "qor/workspace/sandbox.h"

namespace qor::search {
namespace fs = std::filesystem;

std::vector<std::string> query_inside(const FileNameIndex& index, const fs::path& folder,
                                      const fs::path& root, std::string_view query,
                                      std::size_t limit) {
  std::vector<std::string> paths;
  const fs::path indexed = workspace::canonicalize_or_keep(folder);
  const bool all_inside = workspace::path_starts_with(root, indexed);
  // Neither folder holds the other (the user opened another folder since): nothing to score.
  if (!all_inside && !workspace::path_starts_with(indexed, root)) return paths;
  // A root below the folder filters the scored paths, so it scores them all to fill `limit`.
  const std::size_t wanted = all_inside ? limit : index.count();
  for (const std::string& relative : index.query(query, wanted)) {
    if (paths.size() >= limit) break;
    fs::path full = indexed / relative;
    if (!all_inside && !workspace::path_starts_with(root, full)) continue;
    paths.push_back(workspace::display_path(root, full));
  }
  return paths;
}

std::variant<std::vector<ContentMatch>, std::string> search_content_inside(
    const fs::path& root, std::string_view query, const SearchOptions& options) {
  auto result = search_content(root.native(), query, options);
  if (auto* hits = std::get_if<std::vector<ContentMatch>>(&result)) {
    for (ContentMatch& hit : *hits) hit.path = workspace::display_path(root, hit.path);
  }
  return result;
}

}  // namespace qor::search
