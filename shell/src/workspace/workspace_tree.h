#pragma once

#include <optional>
#include <string>

namespace qor::shell {

// Folders at this depth (the start at 0) are not read.
inline constexpr unsigned kTreeDepthLimit = 8;

// The explorer's tree below `path` in its page form, written while the folders are read, with no
// other copy of the tree held. Each node has the keys name (the last name of the path, the whole
// path text when it has none), path, is_dir, children (folders only) and truncated (only when
// true: a folder at the depth limit, or a linked folder already on the way down), in this order.
// Children come folders first, then by lower-cased name (UTF-8 bytes, stable); names that
// workspace_name_skipped leaves out are omitted, links to folders are listed, folders that cannot
// be read are omitted. A child's path is its parent's, "/" (unless the parent's ends in "/") and
// its name. Gives nothing and the operating system's error text in `error` when `path` is a
// folder that cannot be listed. Blocking.
std::optional<std::string> workspace_tree_text(const std::string& path, std::string* error);

}  // namespace qor::shell
