#pragma once

// The two context jobs the desktop program runs on its blocking pool: the selection for a prompt
// and the workspace tree file. They throw SelectionError with one sentence for the caller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qor/context/scan.h"

namespace qor::context {

class SelectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two filters of the workspace: skipped folder names and secret-bearing paths.
struct WorkspaceFilters {
  std::function<bool(std::string_view name)> folder_skipped;
  std::function<bool(std::string_view rel)> secret_bearing;
};

// The pick limit the page's maxFiles gives: 60 when absent, at least 1, at most 200.
std::uint64_t effective_pick_limit(std::optional<std::uint64_t> max_files);

// The name the map shows for the root: its last component, else the root text itself.
std::string map_label(std::string_view root);

// Scans, picks and maps for `query`; answers the selection as compact JSON text with its keys in
// their fixed order. Throws SelectionError("not a directory: " + root) when root is no folder.
std::string context_select_json(std::string_view root, std::string_view query,
                                std::optional<std::uint64_t> max_files,
                                const std::vector<std::string>& scope_hint,
                                const WorkspaceFilters& filters);

// The text of the workspace tree file: its fixed preamble, the whole map and a final line feed.
struct TreeFileText {
  std::string text;
  std::uint64_t map_lines = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  bool truncated = false;
};
TreeFileText context_tree_text(std::string_view label, const ContextScan& scan);

inline constexpr std::string_view kTreeFileName = "workspace-tree.txt";

// Scans `root`, writes the tree file (atomically) into the folder `artifacts_dir` gives, and
// answers the result record as compact JSON text. `artifacts_dir` is asked only after the scan
// and may throw its own SelectionError; nothing is written then.
std::string context_tree_file_json(std::string_view root, const WorkspaceFilters& filters,
                                   const std::function<std::filesystem::path()>& artifacts_dir);

}  // namespace qor::context
