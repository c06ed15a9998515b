#pragma once

// The folder a page path names below the open folder, for showing one more level of its tree.

#include <optional>
#include <string>

namespace qor::workspace {

// `path` made canonical (links followed) when it lies within the canonical `root` (the root
// itself included) by whole names and is a folder. Nothing otherwise, with the sentence through
// `error`: "<path>: <os error>" when `path` cannot be resolved, the os error alone when `root`
// cannot, "Path is outside the workspace", or "Not a directory: <path>". Blocking; any thread.
std::optional<std::string> folder_inside(const std::string& root, const std::string& path,
                                         std::string* error);

}  // namespace qor::workspace
