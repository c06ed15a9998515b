#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qor::shell {

// Folders at this depth (the start at 0) are not read.
inline constexpr unsigned kTreeDepthLimit = 8;
// Nodes in one answer, about 10 MB of text: past it, folders are not read.
inline constexpr std::size_t kTreeNodeLimit = 100000;

// The explorer's tree below `path` in its page form, written while the folders are read, with no
// other copy of the tree held. Each node has the keys name (the last name of the path, the whole
// path text when it has none), path, is_dir, children (folders only), truncated (only when true:
// a folder not read, at the depth limit, already read elsewhere in the answer or past the node
// limit, or a folder whose listing stopped at the node limit) and link (only when true: a link to
// a folder outside `within`, shown and never read), in this order. Children come folders first,
// then by lower-cased name (UTF-8 bytes, stable); names that workspace_name_skipped leaves out are
// omitted, folders that cannot be read are omitted. Each folder is read once: its own subfolders
// before any link that leads to them. A child's path is its parent's, "/" (unless the parent's ends
// in "/") and its name. Gives nothing and the operating system's error text in `error` when
// `path` is a folder that cannot be listed. Blocking.
struct TreeBounds {
  std::string within;  // where links may lead (the workspace root); `path` itself when empty
  std::size_t node_limit = kTreeNodeLimit;
};
std::optional<std::string> workspace_tree_text(const std::string& path, std::string* error,
                                               const TreeBounds& bounds = {});

}  // namespace qor::shell
