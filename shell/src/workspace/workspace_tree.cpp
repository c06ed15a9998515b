#include "workspace/workspace_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/search/walker.h"

namespace qor::shell {
namespace {

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

// The last name of `path` (trailing "/" ignored), or the whole path when it has none ("/", "..").
std::string path_last_name(const std::string& path) {
  std::string_view text(path);
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return path;
  return std::string(name);
}

std::optional<WorkspaceTreeNode> build(const std::string& path, unsigned depth,
                                       std::vector<FolderId>& on_the_way, std::string* error) {
  WorkspaceTreeNode node;
  node.path = base::utf8_decode_lossy(path);
  node.name = base::utf8_decode_lossy(path_last_name(path));
  struct stat info;
  node.is_dir = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!node.is_dir) return node;
  node.children.emplace();
  FolderId id{info.st_dev, info.st_ino};
  // A linked folder that leads back to one of its own ancestors is not read again.
  if (depth >= kTreeDepthLimit ||
      std::find(on_the_way.begin(), on_the_way.end(), id) != on_the_way.end()) {
    node.truncated = true;
    return node;
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    if (error) *error = base::os_error_text(errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);

  on_the_way.push_back(id);
  std::vector<std::pair<std::string, WorkspaceTreeNode>> keyed;
  for (const std::string& name : names) {
    if (search::workspace_name_skipped(base::utf8_decode_lossy(name))) continue;
    std::string child_path = path;
    if (child_path.empty() || child_path.back() != '/') child_path.push_back('/');
    child_path += name;
    std::optional<WorkspaceTreeNode> child = build(child_path, depth + 1, on_the_way, nullptr);
    if (!child) continue;  // an unreadable subfolder is left out
    std::string key = base::to_lower(child->name);
    keyed.emplace_back(std::move(key), std::move(*child));
  }
  on_the_way.pop_back();

  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;  // byte-wise: a prefix comes first
  });
  node.children->reserve(keyed.size());
  for (auto& [key, child] : keyed) node.children->push_back(std::move(child));
  return node;
}

void write_node(base::JsonWriter& out, const WorkspaceTreeNode& node) {
  out.begin_object();
  out.key("name").string(node.name);
  out.key("path").string(node.path);
  out.key("is_dir").boolean(node.is_dir);
  if (node.children) {
    out.key("children").begin_array();
    for (const WorkspaceTreeNode& child : *node.children) write_node(out, child);
    out.end_array();
  }
  if (node.truncated) out.key("truncated").boolean(true);
  out.end_object();
}

}  // namespace

std::optional<WorkspaceTreeNode> workspace_tree_build(const std::string& path, unsigned depth,
                                                      std::string* error) {
  std::vector<FolderId> on_the_way;
  return build(path, depth, on_the_way, error);
}

std::string workspace_tree_json(const WorkspaceTreeNode& node) {
  base::JsonWriter out;
  write_node(out, node);
  return std::move(out).take();
}

}  // namespace qor::shell
