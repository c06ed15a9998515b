#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace qor::vcs {

// The paths a status of the whole working tree could report, found by a parallel pass that
// compares every tracked file's metadata with its index entry, lists the files the index does not
// hold (outside ignored folders) and adds HEAD's differences from the index. A file whose
// metadata matches its index entry is one libgit2 would not look at either, so a status limited
// to these paths answers what the whole-tree status answers.
//
// Nothing when the repository has something the pass does not model (conflicts, submodules,
// nested repositories, sparse or intent-to-add entries, a case-insensitive setting, an unreadable
// folder); the caller then asks libgit2 about the whole tree.
struct CandidatePaths {
  // The paths libgit2 is to decide, sorted.
  std::vector<std::string> paths;
  // Untracked files that no ignore rule can match (see ignore_screen.h) and that HEAD's
  // differences from the index do not name, sorted: untracked as they stand, unless libgit2
  // pairs one with a changed tracked file as a rename.
  std::vector<std::string> untracked;
};
std::optional<CandidatePaths> status_candidates(git_repository* repository);

}  // namespace qor::vcs
