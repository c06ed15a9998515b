#include "qor/vcs/repository.h"

#include <git2.h>
#include <limits.h>
#include <stdlib.h>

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

base::Outcome<Repository> open_repository(const std::string& path) {
  ensure_libgit2();
  using Result = base::Outcome<Repository>;
  if (path.find('\0') != std::string::npos) return Result::failure(kNulByteText);
  git_repository* repository = nullptr;
  int code = git_repository_open(&repository, path.c_str());
  if (code != 0) return Result::failure(git_error_text(code));
  return Result::success(Repository(repository));
}

bool is_repository(const std::string& path) {
  ensure_libgit2();
  git_repository* repository = nullptr;
  int code =
      git_repository_open_ext(&repository, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  git_repository_free(repository);
  if (code != 0) git_error_clear();
  return code == 0;
}

namespace {

// The file's folder with links resolved, joined again with its last name; nothing when the folder
// does not resolve.
std::optional<std::string> with_resolved_folder(std::string_view path, const std::string& parent) {
  char resolved[PATH_MAX];
  if (::realpath(parent.c_str(), resolved) == nullptr) return std::nullopt;
  std::string_view name = path.substr(parent.size());
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string joined(resolved);
  if (joined != "/") joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace

base::Outcome<RepositoryFile> vcs_open_for_path(std::string_view path) {
  ensure_libgit2();
  using Result = base::Outcome<RepositoryFile>;
  std::string given(path);
  std::optional<std::string> parent = parent_folder(path);
  if (!parent) return Result::failure(given + " has no parent directory");

  git_buf found = GIT_BUF_INIT;
  int code = git_repository_discover(&found, parent->c_str(), 1, nullptr);
  git_repository* raw = nullptr;
  if (code == 0) code = git_repository_open(&raw, found.ptr);
  git_buf_dispose(&found);
  if (code != 0)
    return Result::failure("no git repository for " + given + ": " + git_error_text(code));
  Repository repository(raw);

  const char* workdir = git_repository_workdir(raw);
  if (workdir == nullptr) return Result::failure("bare repository has no working tree");
  std::string root = workdir_root_text(workdir);

  std::optional<std::string> relative = relative_below(path, root);
  if (!relative && path.starts_with('/')) {
    // libgit2 names the working tree with links resolved; a project opened through a linked
    // folder names the same files by the link.
    if (auto resolved = with_resolved_folder(path, *parent))
      relative = relative_below(*resolved, root);
  }
  if (!relative) return Result::failure(given + " is outside " + root);
  return Result::success(RepositoryFile{std::move(repository), std::move(*relative)});
}

}  // namespace qor::vcs
