/*
 * Reads, writes, lists and removes files below one destination folder that is held open as a
 * descriptor. Paths are relative to it and are looked up from that descriptor, refusing folders
 * that are links and the names "." and "..", so a folder swapped for a link does not lead an
 * operation out of the tree. Writes go to a temporary sibling first and are renamed into place.
 * Const methods share and change the cached last folder, so using one DestTree from several
 * threads needs a lock.
 */
#include "qor/mirror/dest_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "qor/base/atomic_file.h"
#include "qor/base/atomic_temps.h"
#include "qor/base/fd_io.h"
#include "qor/base/os_error.h"
#include "qor/base/random.h"
#include "qor/mirror/paths.h"
#include "qor/workspace/sandbox_open.h"

namespace qor::mirror {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

base::UniqueFd open_child_folder(int parent, const std::string& name, bool create, int* error) {
  int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means someone else made the name between the two calls, which is no failure yet: the
    // second open decides, and still refuses a link or a plain file.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = errno;
      return base::UniqueFd();
    }
    fd = ::openat(parent, name.c_str(), kFolderFlags);
  }
  if (fd < 0) *error = errno;
  return base::UniqueFd(fd);
}

}  // namespace

// Empty pieces vanish: "a//b/" gives a and b, and "" gives no names, which open_folder takes as
// the destination itself. "." and ".." are kept for the callers to refuse.
std::vector<std::string> rel_names(std::string_view rel) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    if (slash > start) names.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

base::Outcome<DestTree> DestTree::open(const std::filesystem::path& dest, bool create) {
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(dest, ec);
    if (ec) return base::Outcome<DestTree>::failure(ec.message());
  }
  // The destination itself may be a link, as O_NOFOLLOW is left out here; the rule against links
  // begins below it.
  int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Outcome<DestTree>::failure(base::os_error_text(errno));
  return base::Outcome<DestTree>::success(DestTree(dest, base::UniqueFd(fd)));
}

base::UniqueFd DestTree::open_folder(std::string_view rel, bool create, std::string* error) const {
  // A repeated request for the same folder gets a duplicate of the cached descriptor without a new
  // walk. A link count of 0 means the folder was removed since, and nothing can be created in it,
  // so the path is walked again.
  if (last_folder_.fd && last_folder_.rel == rel) {
    struct stat st {};
    if (::fstat(last_folder_.fd.get(), &st) == 0 && st.st_nlink > 0) {
      return base::UniqueFd(::fcntl(last_folder_.fd.get(), F_DUPFD_CLOEXEC, 0));
    }
    last_folder_ = {};
  }
  base::UniqueFd current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  std::filesystem::path shown = path_;
  for (const std::string& name : rel_names(rel)) {
    shown /= name;
    if (name == "." || name == "..") {
      if (error) *error = "cannot create " + shown.string() + ": not a folder name";
      return base::UniqueFd();
    }
    int code = 0;
    base::UniqueFd next = open_child_folder(current.get(), name, create, &code);
    if (!next) {
      if (error) *error = "cannot create " + shown.string() + ": " + base::os_error_text(code);
      return base::UniqueFd();
    }
    current = std::move(next);
  }
  // The cache holds its own duplicate, so the caller may close the returned descriptor.
  if (current)
    last_folder_ = {std::string(rel), base::UniqueFd(::fcntl(current.get(), F_DUPFD_CLOEXEC, 0))};
  return current;
}

base::UniqueFd DestTree::open_parent(std::string_view rel, bool create, std::string* error) const {
  std::size_t slash = rel.rfind('/');
  return open_folder(slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash),
                     create, error);
}

namespace {
std::string last_name(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}
}  // namespace

namespace {

// rel's names hold no "." or ".." (a manifest read from disk could hold anything).
bool plain_rel(std::string_view rel) {
  for (const std::string& name : rel_names(rel)) {
    if (name == "." || name == "..") return false;
  }
  return !rel.empty();
}

}  // namespace

// A link at the last name is described itself, not followed. With no slash in rel, parent stays
// empty and the lookup starts at the destination's own descriptor.
std::optional<struct stat> DestTree::stat(std::string_view rel) const {
  if (!plain_rel(rel)) return std::nullopt;
  std::size_t slash = rel.rfind('/');
  base::UniqueFd parent;
  if (slash != std::string_view::npos) {
    // One lookup in the kernel where it can, refusing a link anywhere on the way.
    parent = workspace::open_below(fd_.get(), std::string(rel.substr(0, slash)),
                                   O_RDONLY | O_DIRECTORY | O_NONBLOCK)
                 .fd;
    if (!parent) return std::nullopt;
  }
  struct stat st {};
  if (::fstatat(parent ? parent.get() : fd_.get(), last_name(rel).c_str(), &st,
                AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return st;
}

// Tells a free name from one taken by something that cannot be used: Found::other stands for a
// link, a folder, an unreadable file or one above cap. A rel that is not plain gives the same
// empty result as a missing name.
DestTree::Found DestTree::find(std::string_view rel, std::size_t cap) const {
  if (!plain_rel(rel)) return {};
  workspace::WorkspaceFile file =
      workspace::open_below(fd_.get(), std::string(rel), O_RDONLY | O_NONBLOCK);
  if (!file) {
    // A name missing on the way or at the end: nothing there. Anything else (a link met, not a
    // regular file, no permission) is told apart by the name's own lstat.
    bool missing = file.failure == workspace::WorkspaceOpenFailure::system &&
                   (file.error == ENOENT || file.error == ENOTDIR);
    if (missing || !stat(rel)) return {};
    return {Found::other, {}};
  }
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > cap) {
    return {Found::other, {}};
  }
  std::string error;
  std::optional<std::string> bytes = base::read_to_end(file.fd.get(), &error);
  // Checked again after reading, since the file may have grown past cap after fstat.
  if (!bytes || bytes->size() > cap) return {Found::other, {}};
  return {Found::file, std::move(*bytes)};
}

std::optional<std::string> DestTree::read(std::string_view rel, std::size_t cap) const {
  Found found = find(rel, cap);
  if (found.kind != Found::file) return std::nullopt;
  return std::move(found.bytes);
}

std::optional<std::string> DestTree::write(std::string_view rel, std::string_view bytes,
                                           Flush flush) const {
  std::string error;
  base::UniqueFd parent = open_parent(rel, true, &error);
  if (!parent) return error;
  std::filesystem::path shown = path_ / std::filesystem::path(std::string(rel));
  // Flush::each hands the file to the shared atomic writer. The path below it does no flush of its
  // own, so its bytes may still be only in memory until sync() is called.
  if (flush == Flush::each) {
    if (auto failed = base::write_file_atomic_in(parent.get(), last_name(rel), bytes, shown)) {
      return "cannot write the mirror copy: " + *failed;
    }
    return std::nullopt;
  }
  // The shared temporary-sibling form (16 hex digits), which sweep_killed_writes recognises.
  std::string temp = std::string(base::kAtomicTempPrefix) + base::random_hex(8) + ".tmp";
  base::UniqueFd file(::openat(parent.get(), temp.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return "cannot write the mirror copy: " + base::os_error_text(errno);
  std::optional<std::string> failed = base::write_all(file.get(), bytes);
  // close can report a late write error, so it is checked before the rename puts the file in
  // place; release() keeps the UniqueFd from closing the same descriptor twice.
  if (!failed && ::close(file.release()) != 0) failed = base::os_error_text(errno);
  if (!failed &&
      ::renameat(parent.get(), temp.c_str(), parent.get(), last_name(rel).c_str()) != 0) {
    failed = base::os_error_text(errno);
  }
  if (failed) {
    ::unlinkat(parent.get(), temp.c_str(), 0);
    return "cannot write the mirror copy: " + *failed;
  }
  return std::nullopt;
}

void DestTree::sync() const { ::syncfs(fd_.get()); }

namespace {

// Each folder is opened from its parent's descriptor by name, never through a link.
void sweep_below(int folder) {
  base::sweep_stale_temps_in(folder);
  // list_folder takes over the descriptor it is given, so it gets a duplicate and folder stays
  // open for the openat calls.
  for (FolderEntry& entry : list_folder(::fcntl(folder, F_DUPFD_CLOEXEC, 0))) {
    if (!S_ISDIR(entry.mode)) continue;
    base::UniqueFd child(::openat(folder, entry.name.c_str(), kFolderFlags));
    if (child) sweep_below(child.get());
  }
}

}  // namespace

void DestTree::sweep_killed_writes() const { sweep_below(fd_.get()); }

// True only when a name was unlinked. A link is removed itself and its target stays; a folder, a
// missing name or a missing parent gives false. The parent is opened without create, so a vain
// removal leaves no new folders.
bool DestTree::remove_file(std::string_view rel) const {
  base::UniqueFd parent = open_parent(rel, false, nullptr);
  if (!parent) return false;
  std::string name = last_name(rel);
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
    return false;
  }
  return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
}

// Goes upward from rel's folder, removing folders until one cannot be removed or keep is reached.
// With rel "a/b/c.txt" and keep "a" it removes a/b if that is empty and stops at a; keep counts
// just as a top-level name. The cached folder is dropped first, as it may be among those removed.
void DestTree::remove_empty_parents(std::string_view rel, std::string_view keep) const {
  last_folder_ = {};
  std::vector<std::string> names = rel_names(rel);
  if (names.empty()) return;
  names.pop_back();
  while (!names.empty()) {
    if (names.size() == 1 && names[0] == keep) return;
    std::string folder;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) folder += names[i] + "/";
    base::UniqueFd parent = open_folder(folder, false, nullptr);
    // rmdir refuses a folder that is not empty and, through AT_REMOVEDIR on a name, never
    // follows a link.
    if (!parent || ::unlinkat(parent.get(), names.back().c_str(), AT_REMOVEDIR) != 0) return;
    names.pop_back();
  }
}

// A folder that is missing or cannot be opened gives an empty list, the same as an empty folder.
std::vector<DestEntry> DestTree::list(std::string_view rel) const {
  std::vector<DestEntry> entries;
  base::UniqueFd folder = open_folder(rel, false, nullptr);
  if (!folder) return entries;
  for (FolderEntry& e : list_folder(folder.release())) {
    entries.push_back({std::move(e.name), S_ISDIR(e.mode), S_ISLNK(e.mode)});
  }
  return entries;
}

}  // namespace qor::mirror
