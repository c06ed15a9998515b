#pragma once

// Searches answered for one agent session: its root may differ from the folder the index holds
// (it started in a subfolder, or the user has opened another folder since), and it sees only
// what lies inside its root, shown relative to it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/search/content_search.h"
#include "qor/search/file_index.h"

namespace qor::search {

// Up to `limit` of the index's paths matching `query` that lie inside `root`, best first, each
// shown relative to `root` (workspace::display_path). `folder` is the folder the index holds (made
// canonical here); `root` is canonical. A root inside the folder sees only its own files, a root
// that holds the folder sees them all, and a root beside it sees none.
std::vector<std::string> query_inside(const FileNameIndex& index,
                                      const std::filesystem::path& folder,
                                      const std::filesystem::path& root, std::string_view query,
                                      std::size_t limit);

// search_content over `root`, each hit's path shown relative to `root`.
std::variant<std::vector<ContentMatch>, std::string> search_content_inside(
    const std::filesystem::path& root, std::string_view query, const SearchOptions& options);

}  // namespace qor::search
