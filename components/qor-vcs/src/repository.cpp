#include "qor/vcs/repository.h"

#include <git2.h>
#include <limits.h>
#include <stdlib.h>

#include <optional>
#include <string_view>
#include <utility>

#include "handles.h"
#include "qor/base/utf8.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/repo_path.h"

namespace qor::vcs {

void ensure_libgit2() {
  static const int initialised = git_libgit2_init();
  (void)initialised;
}

void RepositoryDeleter::operator()(git_repository* repository) const {
  git_repository_free(repository);
}

std::string utf8_or_empty(const char* text) {
  if (text == nullptr) return "";
  std::string_view view(text);
  return base::utf8_valid(view) ? std::string(view) : std::string();
}

namespace {

// The path with links resolved, or nothing when it does not resolve.
std::optional<std::string> resolved_path(const char* path) {
  if (path == nullptr) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool at_or_below(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// Why the repository opened from `folder` would reach outside it, if it would. Its configuration
// (core.worktree) or a .git file can name any work tree and any git folder: status would list
// another folder's files, discard would write over them, stage and commit would write into another
// repository.
std::optional<std::string> reach_outside(git_repository* repository, const std::string& folder) {
  std::optional<std::string> root = resolved_path(folder.c_str());
  if (!root) return "Source control is off: the folder " + folder + " cannot be resolved.";
  const std::pair<const char*, const char*> places[] = {
      {"work tree", git_repository_workdir(repository)},
      {"git folder", git_repository_path(repository)},
      {"common git folder", git_repository_commondir(repository)},
  };
  for (const auto& [what, path] : places) {
    if (path == nullptr) continue;  // a bare repository has no work tree
    std::optional<std::string> real = resolved_path(path);
    if (!real || !at_or_below(*real, *root)) {
      return "Source control is off: the repository's " + std::string(what) + " " +
             workdir_root_text(path) + " lies outside the opened folder.";
    }
  }
  return std::nullopt;
}

}  // namespace

base::Outcome<Repository> open_repository(const std::string& path) {
  ensure_libgit2();
  using Result = base::Outcome<Repository>;
  if (path.find('\0') != std::string::npos) return Result::failure(kNulByteText);
  git_repository* repository = nullptr;
  int code = git_repository_open(&repository, path.c_str());
  if (code != 0) return Result::failure(git_error_text(code));
  Repository opened(repository);
  if (auto outside = reach_outside(repository, path)) return Result::failure(*outside);
  return Result::success(std::move(opened));
}

RepositoryProbe probe_repository(const std::string& path) {
  ensure_libgit2();
  git_repository* repository = nullptr;
  int code =
      git_repository_open_ext(&repository, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (code != 0) {
    git_error_clear();
    return {};
  }
  Repository opened(repository);
  return {true, reach_outside(repository, path)};
}

namespace {

// The file's folder with links resolved, joined again with its last name; nothing when the folder
// does not resolve.
std::optional<std::string> with_resolved_folder(std::string_view path, const std::string& parent) {
  std::optional<std::string> resolved = resolved_path(parent.c_str());
  if (!resolved) return std::nullopt;
  std::string_view name = path.substr(parent.size());
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  const std::string& folder = *resolved;
  return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

}  // namespace

namespace {

// Whether the repository found for a file of the opened folder `root` may be used. One whose git
// folder lies in the opened folder is content of that folder, held to it as open_repository holds
// it; otherwise it is a repository holding the opened folder, which must keep to its own work tree.
std::optional<std::string> reach_outside_for_file(git_repository* repository,
                                                  const std::string& root) {
  std::optional<std::string> git_folder = resolved_path(git_repository_path(repository));
  std::optional<std::string> workdir = resolved_path(git_repository_workdir(repository));
  if (git_folder && workdir && !at_or_below(*git_folder, root) && at_or_below(root, *workdir)) {
    return reach_outside(repository, *workdir);
  }
  return reach_outside(repository, root);
}

}  // namespace

base::Outcome<RepositoryFile> vcs_open_for_path(std::string_view path, const std::string& root) {
  ensure_libgit2();
  using Result = base::Outcome<RepositoryFile>;
  std::string given(path);
  std::optional<std::string> parent = parent_folder(path);
  if (!parent) return Result::failure(given + " has no parent directory");
  // The file's folder must lie in what the user opened; the search starts from that checked
  // folder, not from the text again.
  std::optional<std::string> top = resolved_path(root.c_str());
  std::optional<std::string> folder =
      path.starts_with('/') ? resolved_path(parent->c_str()) : std::nullopt;
  if (!top || !folder || !at_or_below(*folder, *top)) {
    return Result::failure(given + " is outside the open workspace");
  }

  git_buf found = GIT_BUF_INIT;
  int code = git_repository_discover(&found, folder->c_str(), 1, nullptr);
  git_repository* raw = nullptr;
  if (code == 0) code = git_repository_open(&raw, found.ptr);
  git_buf_dispose(&found);
  if (code != 0)
    return Result::failure("no git repository for " + given + ": " + git_error_text(code));
  Repository repository(raw);

  const char* workdir = git_repository_workdir(raw);
  if (workdir == nullptr) return Result::failure("bare repository has no working tree");
  if (auto outside = reach_outside_for_file(raw, *top)) return Result::failure(*outside);
  std::string work_root = workdir_root_text(workdir);

  std::optional<std::string> relative = relative_below(path, work_root);
  // libgit2 names the working tree with links resolved; a project opened through a linked folder
  // names the same files by the link.
  if (!relative) {
    if (auto resolved = with_resolved_folder(path, *parent))
      relative = relative_below(*resolved, work_root);
  }
  if (!relative) return Result::failure(given + " is outside " + work_root);
  return Result::success(RepositoryFile{std::move(repository), std::move(*relative)});
}

}  // namespace qor::vcs
