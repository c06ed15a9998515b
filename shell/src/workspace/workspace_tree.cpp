#include "workspace/workspace_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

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

// One child of the folder being written, known well enough to be put in order.
struct Child {
  std::string key;  // the shown name, lower-cased
  std::string name;
  std::string path;
  bool is_dir = false;
  struct stat info {};
};

class TreeWriter {
 public:
  // Writes the node of `path` (whose stat is `info`, or absent when it has none). Writes nothing
  // and gives false when `path` is a folder that cannot be listed.
  bool node(const std::string& path, const std::string& name, const struct stat* info,
            unsigned depth, std::string* error) {
    bool is_dir = info != nullptr && S_ISDIR(info->st_mode);
    if (!is_dir) {
      head(path, name, false);
      out_.end_object();
      return true;
    }
    FolderId id{info->st_dev, info->st_ino};
    // A linked folder that leads back to one of its own ancestors is not read again.
    if (depth >= kTreeDepthLimit ||
        std::find(on_the_way_.begin(), on_the_way_.end(), id) != on_the_way_.end()) {
      head(path, name, true);
      out_.key("children").begin_array().end_array();
      out_.key("truncated").boolean(true);
      out_.end_object();
      return true;
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      if (error) *error = base::os_error_text(errno);
      return false;
    }
    std::vector<Child> children;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view raw = entry->d_name;
      if (raw == "." || raw == "..") continue;
      Child child;
      child.name = base::utf8_decode_lossy(raw);
      if (search::workspace_name_skipped(child.name)) continue;
      child.path = path;
      if (child.path.empty() || child.path.back() != '/') child.path.push_back('/');
      child.path += raw;
      child.is_dir = ::stat(child.path.c_str(), &child.info) == 0 && S_ISDIR(child.info.st_mode);
      child.key = base::to_lower(child.name);
      children.push_back(std::move(child));
    }
    ::closedir(dir);
    std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
      if (a.is_dir != b.is_dir) return a.is_dir;
      return a.key < b.key;  // byte-wise: a prefix comes first
    });

    head(path, name, true);
    out_.key("children").begin_array();
    on_the_way_.push_back(id);
    for (Child& child : children) {
      // An unreadable subfolder writes nothing and is left out.
      node(child.path, child.name, child.is_dir ? &child.info : nullptr, depth + 1, nullptr);
      std::string().swap(child.path);
    }
    on_the_way_.pop_back();
    out_.end_array();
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

  base::JsonWriter out_;
  std::vector<FolderId> on_the_way_;
};

}  // namespace

std::optional<std::string> workspace_tree_text(const std::string& path, std::string* error) {
  struct stat info;
  bool exists = ::stat(path.c_str(), &info) == 0;
  TreeWriter writer;
  if (!writer.node(path, base::utf8_decode_lossy(path_last_name(path)), exists ? &info : nullptr, 0,
                   error)) {
    return std::nullopt;
  }
  return std::move(writer).take();
}

}  // namespace qor::shell
