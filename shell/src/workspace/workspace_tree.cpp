#include "workspace/workspace_tree.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/search/walker.h"

namespace qor::shell {
namespace {

// The last name of `path` (trailing "/" ignored), or the whole path when it has none ("/", "..").
std::string path_last_name(const std::string& path) {
  std::string_view text(path);
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return path;
  return std::string(name);
}

// One child of the folder being written, known well enough to be put in order.
struct Child {
  std::string key;  // the shown name, lower-cased
  std::string name;
  std::string path;
  bool is_dir = false;
  bool link = false;     // a link (to a folder, when is_dir)
  bool claimed = false;  // a folder of its own that this listing walks, wherever links lead
  bool outside = false;  // a link that resolves outside the boundary: shown, never read
  struct stat info {};
};

bool at_or_below(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// Where `path` leads with links resolved, or nothing when it does not resolve.
std::optional<std::string> resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

class TreeWriter {
 public:
  TreeWriter(std::optional<std::string> boundary, std::size_t node_limit)
      : boundary_(std::move(boundary)), node_limit_(node_limit) {}

  // Writes the node of `entry`. Writes nothing and gives false when it is a folder that cannot be
  // listed.
  bool node(const Child& entry, unsigned depth, std::string* error) {
    const std::string& path = entry.path;
    if (!entry.is_dir) {
      head(path, entry.name, false);
      out_.end_object();
      return true;
    }
    if (entry.outside) {
      head(path, entry.name, true);
      out_.key("children").begin_array().end_array();
      out_.key("link").boolean(true);
      out_.end_object();
      return true;
    }
    // A folder is read once: a link to a folder already read or claimed (or to one of its own
    // ancestors), or one more folder past the node limit, is left for the page to ask for.
    bool seen = !entry.claimed && !visited_.insert({entry.info.st_dev, entry.info.st_ino}).second;
    if (depth >= kTreeDepthLimit || seen || counted_ >= node_limit_) {
      truncated(path, entry.name);
      return true;
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      if (error) *error = base::os_error_text(errno);
      return false;
    }
    std::vector<Child> children;
    bool cut = false;
    while (dirent* entry_read = ::readdir(dir)) {
      std::string_view raw = entry_read->d_name;
      if (raw == "." || raw == "..") continue;
      if (counted_ + children.size() >= node_limit_) {
        cut = true;
        break;
      }
      Child child;
      child.name = base::utf8_decode_lossy(raw);
      if (search::workspace_name_skipped(child.name)) continue;
      child.path = path;
      if (child.path.empty() || child.path.back() != '/') child.path.push_back('/');
      child.path += raw;
      struct stat own;
      child.link = ::lstat(child.path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
      child.is_dir = ::stat(child.path.c_str(), &child.info) == 0 && S_ISDIR(child.info.st_mode);
      if (child.is_dir && child.link) {
        std::optional<std::string> target = resolved(child.path);
        child.outside = !boundary_ || !target || !at_or_below(*target, *boundary_);
      }
      child.key = base::to_lower(child.name);
      children.push_back(std::move(child));
    }
    ::closedir(dir);
    counted_ += children.size();
    std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
      if (a.is_dir != b.is_dir) return a.is_dir;
      return a.key < b.key;  // byte-wise: a prefix comes first
    });
    // The folders of this listing are its own before any link elsewhere in it reaches them.
    for (Child& child : children) {
      if (child.is_dir && !child.link) {
        child.claimed = visited_.insert({child.info.st_dev, child.info.st_ino}).second;
      }
    }

    head(path, entry.name, true);
    out_.key("children").begin_array();
    for (Child& child : children) {
      // An unreadable subfolder writes nothing and is left out.
      node(child, depth + 1, nullptr);
      std::string().swap(child.path);
    }
    out_.end_array();
    if (cut) out_.key("truncated").boolean(true);
    out_.end_object();
    return true;
  }

  std::string take() && { return std::move(out_).take(); }

 private:
  void head(const std::string& path, const std::string& name, bool is_dir) {
    out_.begin_object();
    out_.key("name").string(name);
    out_.key("path").string(base::utf8_decode_lossy(path));
    out_.key("is_dir").boolean(is_dir);
  }

  void truncated(const std::string& path, const std::string& name) {
    head(path, name, true);
    out_.key("children").begin_array().end_array();
    out_.key("truncated").boolean(true);
    out_.end_object();
  }

  base::JsonWriter out_;
  std::optional<std::string> boundary_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::size_t node_limit_;
  std::size_t counted_ = 1;  // the nodes written or listed to be written, the first one included
};

}  // namespace

std::optional<std::string> workspace_tree_text(const std::string& path, std::string* error,
                                               const TreeBounds& bounds) {
  Child start;
  start.path = path;
  start.name = base::utf8_decode_lossy(path_last_name(path));
  start.is_dir = ::stat(path.c_str(), &start.info) == 0 && S_ISDIR(start.info.st_mode);
  TreeWriter writer(resolved(bounds.within.empty() ? path : bounds.within), bounds.node_limit);
  if (!writer.node(start, 0, error)) return std::nullopt;
  return std::move(writer).take();
}

}  // namespace qor::shell
