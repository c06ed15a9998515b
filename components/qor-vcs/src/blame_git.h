#pragma once

#include <git2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/vcs/blame.h"

namespace qor::vcs {

struct GitBlameRequest {
  std::filesystem::path git;   // the git program
  git_repository* repository;  // the repository libgit2 opened
  std::string head;            // HEAD's commit id
  std::string path;            // the checked path below the working tree
};

// `git blame --incremental` of the request's path at its commit, the lines in the order git
// gives them to `sink`, all of them in line order as the result. Fails with git's own first line
// of complaint, with "stopped", or when git's answer cannot be read (the caller adds the path).
base::Outcome<std::vector<VcsBlameLine>> blame_with_git(const GitBlameRequest& request,
                                                        const BlameSink& sink, BlameStop* stop);

}  // namespace qor::vcs
