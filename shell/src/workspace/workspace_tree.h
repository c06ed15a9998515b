#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qor::shell {

// One shown entry of the explorer's tree.
struct WorkspaceTreeNode {
  std::string name;  // the last name of the path (the whole path text when it has none)
  std::string path;  // the path text the builder was given for it
  bool is_dir = false;
  // Present for every folder (possibly empty), absent for everything else.
  std::optional<std::vector<WorkspaceTreeNode>> children;
  // A folder that was not read: at the depth limit, or a linked folder already on the way down.
  bool truncated = false;
};

// Folders at this depth (the start at 0) are not read.
inline constexpr unsigned kTreeDepthLimit = 8;

// Builds the tree below `path`: folders first, then by lower-cased name (UTF-8 bytes, stable),
// names that workspace_name_skipped leaves out are omitted, links to folders are listed, folders
// that cannot be read are omitted. A child's path is its parent's, "/" (unless the parent's ends
// in "/") and its name. Gives nothing and the operating system's error text in `error` when
// `path` is a folder that cannot be listed. Blocking.
std::optional<WorkspaceTreeNode> workspace_tree_build(const std::string& path, unsigned depth,
                                                      std::string* error);

// The node in its page form: keys name, path, is_dir, children (folders only), truncated (only
// when true), in this order.
std::string workspace_tree_json(const WorkspaceTreeNode& node);

}  // namespace qor::shell
