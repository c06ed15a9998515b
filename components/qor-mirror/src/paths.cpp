/*
 * Holds two path helpers: a containment test that compares whole names, and a folder listing that
 * works on an open descriptor and reports each entry's type without following links.
 */
#include "qor/mirror/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qor::mirror {

// Compares name by name, so "/a/bc" is not within "/a/b", and a path is within itself. The disk is
// not consulted; links and ".." must be resolved beforehand.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// Takes over fd and closes it on every path. The error is written only on failure, so the caller
// must set it to zero first; entries read before a failure are still returned.
std::vector<FolderEntry> list_folder(int fd, int* error) {
  std::vector<FolderEntry> entries;
  if (fd < 0) {
    if (error) *error = EBADF;
    return entries;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    if (error) *error = errno;
    ::close(fd);
    return entries;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && error) *error = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's type comes with it on most file systems; only the others need an lstat.
    mode_t mode = DTTOIF(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      // An entry that cannot be looked at, for instance because it has just been deleted, is left
      // out.
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      mode = st.st_mode;
    }
    entries.push_back({std::move(name), mode});
  }
  ::closedir(dir);
  return entries;
}

}  // namespace qor::mirror
