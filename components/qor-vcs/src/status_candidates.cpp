#include "status_candidates.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <tbb/concurrent_vector.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "handles.h"
#include "ignore_screen.h"
#include "qor/base/unique_fd.h"

namespace qor::vcs {
namespace {

constexpr unsigned kGitlinkMode = 0160000;
constexpr off_t kIgnoreFileLimit = 4 << 20;

// The patterns of the ignore file at `fd`; nothing when it is not there, and patterns that match
// everything when it cannot be read as a plain file of a sane size.
std::optional<IgnorePatterns> read_ignore_file(int fd) {
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return IgnorePatterns::everything();
  }
  base::UniqueFd file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kIgnoreFileLimit) {
    return IgnorePatterns::everything();
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return IgnorePatterns::everything();
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  return IgnorePatterns::parse(text);
}

using Scope = std::shared_ptr<const IgnoreScope>;

// `scope` with the patterns of `patterns` around the folder `folder` added, when there are any.
Scope with_patterns(Scope scope, std::string folder, IgnorePatterns patterns) {
  if (patterns.empty()) return scope;
  return std::make_shared<const IgnoreScope>(
      IgnoreScope{std::move(scope), std::move(folder), std::move(patterns)});
}

// The exclude files of the repository and of the user, which apply to the whole working tree;
// nothing when their names cannot be known. The screen reads every file libgit2 may read (the
// configured one and the default one both): a pattern too many only costs a question to libgit2.
std::optional<Scope> outer_ignore_scope(git_repository* repository, git_config* config) {
  std::vector<std::string> files;
  for (const char* folder :
       {git_repository_path(repository), git_repository_commondir(repository)}) {
    std::string path(folder);
    if (!path.ends_with('/')) path += '/';
    files.push_back(path + "info/exclude");
  }
  git_buf buffer = GIT_BUF_INIT;
  int code = git_config_get_path(&buffer, config, "core.excludesfile");
  if (code == 0) {
    std::string configured(buffer.ptr, buffer.size);
    git_buf_dispose(&buffer);
    if (configured.empty() || configured.front() != '/') return std::nullopt;
    files.push_back(std::move(configured));
  } else if (code != GIT_ENOTFOUND) {
    git_error_clear();
    return std::nullopt;
  }
  git_error_clear();
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, &buffer) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::string_view folders(buffer.ptr, buffer.size);
  while (!folders.empty()) {
    std::size_t end = folders.find(':');
    std::string_view folder = folders.substr(0, end);
    if (!folder.empty()) files.push_back(std::string(folder) + "/ignore");
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
  }
  git_buf_dispose(&buffer);

  Scope scope;
  for (const std::string& file : files) {
    std::optional<IgnorePatterns> read =
        read_ignore_file(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (read) scope = with_patterns(std::move(scope), "", std::move(*read));
  }
  return scope;
}

// The git mode a file's metadata stands for, as the index records it.
unsigned git_mode_of(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return 0120000;
  if (S_ISREG(info.st_mode)) return (info.st_mode & 0111) ? 0100755 : 0100644;
  return 0;
}

// The listing's kind of entry for what `info` describes; DT_UNKNOWN for the kinds status skips.
unsigned char entry_type(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

// True when libgit2 would read the file again: any of the metadata it records differs, or the
// entry is not older than the index file itself (a racy entry).
bool entry_changed(const git_index_entry& entry, const struct stat& info,
                   const struct timespec& index_mtime) {
  if (git_mode_of(info) != entry.mode) return true;
  if (static_cast<std::uint32_t>(info.st_size) != entry.file_size) return true;
  if (static_cast<std::int32_t>(info.st_mtim.tv_sec) != entry.mtime.seconds ||
      static_cast<std::uint32_t>(info.st_mtim.tv_nsec) != entry.mtime.nanoseconds) {
    return true;
  }
  if (static_cast<std::int32_t>(info.st_ctim.tv_sec) != entry.ctime.seconds ||
      static_cast<std::uint32_t>(info.st_ctim.tv_nsec) != entry.ctime.nanoseconds) {
    return true;
  }
  if (static_cast<std::uint32_t>(info.st_ino) != entry.ino) return true;
  if (info.st_uid != entry.uid || info.st_gid != entry.gid) return true;
  return entry.mtime.seconds > index_mtime.tv_sec ||
         (entry.mtime.seconds == index_mtime.tv_sec &&
          entry.mtime.nanoseconds >= static_cast<std::uint32_t>(index_mtime.tv_nsec));
}

class CandidateWalk {
 public:
  CandidateWalk(git_repository* repository, git_index* index, std::string workdir)
      : repository_(repository), workdir_(std::move(workdir)) {
    std::size_t count = git_index_entrycount(index);
    entries_.reserve(count);
    by_path_.reserve(count);
    seen_ = std::vector<char>(count, 0);
    std::string_view last_folder;
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* entry = git_index_get_byindex(index, i);
      entries_.push_back(entry);
      if (GIT_INDEX_ENTRY_STAGE(entry) != 0 || entry->mode == kGitlinkMode ||
          (entry->flags_extended &
           (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)) != 0) {
        unsupported_ = true;
      }
      std::string_view path(entry->path);
      by_path_.emplace(path, i);
      // The index is sorted by path, so neighbours mostly share their folder: only a new folder
      // is split into its ancestors.
      std::string_view folder = path.substr(0, std::min(path.size(), path.rfind('/')));
      if (folder.size() == path.size() || folder == last_folder) continue;
      last_folder = folder;
      for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
           slash = path.find('/', slash + 1)) {
        tracked_folders_.insert(std::string(path.substr(0, slash)));
      }
    }
  }

  // Walks the working tree; false when the pass cannot vouch for its answer.
  bool run(const struct timespec& index_mtime, Scope outer) {
    if (unsupported_) return false;
    index_mtime_ = index_mtime;
    base::UniqueFd root(::open(workdir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return false;
    tasks_.run(
        [this, fd = root.release(), outer = std::move(outer)] { walk(fd, "", outer, false); });
    tasks_.wait();
    if (failed_) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!seen_[i]) candidates_.push_back(entries_[i]->path);  // gone, or no longer a file
    }
    return true;
  }

  tbb::concurrent_vector<std::string>& candidates() { return candidates_; }
  tbb::concurrent_vector<std::string>& untracked() { return untracked_; }

 private:
  // Lists the folder open at `fd` (taken over) whose path below the working tree is `prefix`,
  // under the ignore files of `scope`; `screened_out` when an ignore pattern may match the folder
  // or one above it, so that libgit2 decides on each untracked file below. Each subfolder is opened
  // by its own task when it runs, through one copy of this folder's descriptor kept while they
  // wait: a folder with thousands of subfolders then holds one descriptor, not one per subfolder
  // queued, so the pass never starves the rest of the program.
  void walk(int fd, std::string prefix, Scope scope, bool screened_out) {
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      ::close(fd);
      failed_ = true;
      return;
    }
    std::optional<IgnorePatterns> own = read_ignore_file(
        ::openat(::dirfd(folder), ".gitignore", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (own) scope = with_patterns(std::move(scope), prefix, std::move(*own));
    std::shared_ptr<base::UniqueFd> parent;  // made at the first subfolder
    while (struct dirent* item = ::readdir(folder)) {
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      if (::strcasecmp(item->d_name, ".git") == 0) {
        if (prefix.empty() && name == ".git") continue;
        failed_ = true;  // a nested repository, or a name libgit2 passes over in any case
        continue;
      }
      std::string path = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
      auto found = by_path_.find(path);
      bool tracked = found != by_path_.end();
      // The kind of entry the listing names spares a stat call for every folder and every
      // untracked file; a tracked file needs its metadata.
      unsigned char type = item->d_type;
      struct stat info;
      if (type == DT_UNKNOWN || (tracked && type != DT_DIR)) {
        if (::fstatat(::dirfd(folder), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          failed_ = true;
          continue;
        }
        type = entry_type(info);
      }
      if (type == DT_DIR) {
        bool below_pattern = screened_out || may_be_ignored(scope.get(), path, name);
        if (below_pattern && !tracked_folders_.contains(path) && ignored_folder(path)) continue;
        if (!parent) {
          parent = std::make_shared<base::UniqueFd>(::fcntl(::dirfd(folder), F_DUPFD_CLOEXEC, 0));
          if (!*parent) {
            failed_ = true;
            break;
          }
        }
        tasks_.run([this, parent, name = std::string(name), path = std::move(path), scope,
                    below_pattern] { enter(parent->get(), name, path, scope, below_pattern); });
        continue;
      }
      if (!tracked) {
        bool plain = type == DT_REG || type == DT_LNK;
        if (plain && !screened_out && !may_be_ignored(scope.get(), path, name)) {
          untracked_.push_back(std::move(path));
        } else {
          candidates_.push_back(std::move(path));  // untracked, unless an ignore rule says so
        }
        continue;
      }
      seen_[found->second] = 1;
      if (entry_changed(*entries_[found->second], info, index_mtime_)) {
        candidates_.push_back(std::move(path));
      }
    }
    ::closedir(folder);
  }

  void enter(int parent, const std::string& name, const std::string& path, const Scope& scope,
             bool screened_out) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      failed_ = true;
      return;
    }
    walk(fd, path, scope, screened_out);
  }

  // A folder with no tracked file that an ignore rule covers: nothing below it is listed, since a
  // file cannot be re-included below an excluded folder.
  bool ignored_folder(const std::string& path) {
    std::lock_guard guard(ignore_lock_);
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repository_, (path + "/").c_str()) != 0) {
      git_error_clear();
      failed_ = true;
      return false;
    }
    return ignored == 1;
  }

  git_repository* repository_;
  std::string workdir_;
  std::vector<const git_index_entry*> entries_;
  std::unordered_map<std::string_view, std::size_t> by_path_;
  std::unordered_set<std::string> tracked_folders_;
  std::vector<char> seen_;  // one writer per element: the task that lists its folder
  bool unsupported_ = false;
  struct timespec index_mtime_ {};
  std::atomic<bool> failed_ = false;
  std::mutex ignore_lock_;
  tbb::task_group tasks_;
  tbb::concurrent_vector<std::string> candidates_;
  tbb::concurrent_vector<std::string> untracked_;
};

// Paths whose index entry differs from HEAD (both sides of each change).
bool add_staged_paths(git_repository* repository, git_index* index, std::vector<std::string>& out) {
  Object head_tree = peel_head(repository, GIT_OBJECT_TREE);
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  git_diff* raw = nullptr;
  if (git_diff_tree_to_index(&raw, repository, reinterpret_cast<git_tree*>(head_tree.get()), index,
                             &options) != 0) {
    git_error_clear();
    return false;
  }
  Diff diff(raw);
  for (std::size_t i = 0, n = git_diff_num_deltas(raw); i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(raw, i);
    out.emplace_back(delta->old_file.path);
    out.emplace_back(delta->new_file.path);
  }
  return true;
}

}  // namespace

std::optional<CandidatePaths> status_candidates(git_repository* repository) {
  const char* workdir = git_repository_workdir(repository);
  if (workdir == nullptr) return std::nullopt;
  int ignore_case = 0;
  git_config* config = nullptr;
  if (git_repository_config_snapshot(&config, repository) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  if (git_config_get_bool(&ignore_case, config, "core.ignorecase") != 0) ignore_case = 0;
  git_error_clear();
  std::optional<Scope> outer = ignore_case ? std::nullopt : outer_ignore_scope(repository, config);
  git_config_free(config);
  if (!outer) return std::nullopt;

  git_index* index_raw = nullptr;
  if (git_repository_index(&index_raw, repository) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  Index index(index_raw);
  if (git_index_read(index_raw, 0) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  struct stat index_file;
  std::string index_path = std::string(git_repository_path(repository)) + "index";
  struct timespec index_mtime {};
  if (::stat(index_path.c_str(), &index_file) == 0) index_mtime = index_file.st_mtim;

  CandidateWalk walk(repository, index_raw, workdir);
  if (!walk.run(index_mtime, std::move(*outer))) return std::nullopt;
  CandidatePaths found;
  found.paths.assign(walk.candidates().begin(), walk.candidates().end());
  if (!add_staged_paths(repository, index_raw, found.paths)) return std::nullopt;
  std::sort(found.paths.begin(), found.paths.end());
  found.paths.erase(std::unique(found.paths.begin(), found.paths.end()), found.paths.end());
  // An untracked file where HEAD has one shares libgit2's entry with that staged change.
  for (std::string& path : walk.untracked()) {
    if (std::binary_search(found.paths.begin(), found.paths.end(), path)) continue;
    found.untracked.push_back(std::move(path));
  }
  std::sort(found.untracked.begin(), found.untracked.end());
  return found;
}

}  // namespace qor::vcs
