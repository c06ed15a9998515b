#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"

struct git_repository;

namespace qor::vcs {

// Initialises libgit2 once for the process; every entry point of this component calls it.
void ensure_libgit2();

struct RepositoryDeleter {
  void operator()(git_repository* repository) const;
};
using Repository = std::unique_ptr<git_repository, RepositoryDeleter>;

// Opens the repository whose working-tree top (or .git folder, or bare repository) is exactly
// `path`; no upward search. Fails with the libgit2 error text, or with the sentence of
// RepositoryProbe::refused when the repository's work tree, git folder or common git folder lies
// outside `path` (core.worktree, a .git file naming another repository's folder).
base::Outcome<Repository> open_repository(const std::string& path);

struct RepositoryProbe {
  bool repository = false;             // `path` opens as a repository
  std::optional<std::string> refused;  // why it is not used, one sentence
};

// Whether `path` is a repository, and whether open_repository refuses it; the error of a folder
// that is no repository is not kept.
RepositoryProbe probe_repository(const std::string& path);

struct RepositoryFile {
  Repository repository;
  std::string relative;  // the file's path below the working tree, "/" separators
};

// Finds the repository that holds the file `path` (searching upward from its folder, across file
// systems) and the file's path relative to its working tree. The file's folder, links resolved,
// must lie in `root`, the folder the user opened. A repository whose git folder lies in `root` is
// refused as open_repository refuses it (work tree or git folders outside `root`); one holding
// `root` from above must keep its git folders in its own work tree. The folder part is compared
// exactly; libgit2 reports the working tree with links resolved, so a file reached through a
// linked folder is tried again with its folder resolved. Fails with path + " has no parent
// directory", path + " is outside the open workspace", "no git repository for " + path + ": " +
// error, "bare repository has no working tree", the sentence of RepositoryProbe::refused, or
// path + " is outside " + the work tree.
base::Outcome<RepositoryFile> vcs_open_for_path(std::string_view path, const std::string& root);

}  // namespace qor::vcs
