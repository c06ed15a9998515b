/*
 * Tries the renderD* entries of a directory in sorted order until one opens, and keeps a reason
 * text that matches the outcome reached so far.
 */
#include "core/render_policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace qor::shell {

RenderChoice choose_rendering(const std::string& dri_dir) {
  int dir_fd = ::open(dri_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    return {false, "hardware acceleration off: no " + dri_dir + " folder (no GPU render node)"};
  }
  // On success the stream owns dir_fd and closedir closes it; only after a failure must it be
  // closed separately.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return {false, "hardware acceleration off: " + dri_dir + " cannot be read"};
  }
  std::vector<std::string> nodes;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.starts_with("renderD")) nodes.emplace_back(name);
  }
  // readdir promises no order; sorting makes the chosen node, and so the logged reason,
  // repeatable.
  std::sort(nodes.begin(), nodes.end());
  RenderChoice choice{false, "hardware acceleration off: no GPU render node in " + dri_dir};
  for (const std::string& node : nodes) {
    int fd = ::openat(::dirfd(dir), node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      choice = {true, "hardware acceleration left to the web engine: GPU render node " + dri_dir +
                          "/" + node + " opens"};
      break;
    }
    // Nodes exist but this one did not open; a later node that opens still replaces this reason.
    choice.reason =
        "hardware acceleration off: no GPU render node in " + dri_dir + " can be opened";
  }
  ::closedir(dir);
  return choice;
}

}  // namespace qor::shell
