#pragma once

// The ten version-control jobs. Each opens its own repository handle and frees every handle it
// made before it returns; each answers its value or one failure sentence. They block: callers run
// them on the blocking pool. A NUL byte in a diff or discard path cannot become a pathspec and
// throws std::invalid_argument (the command then fails as a broken job).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/vcs/records.h"

namespace qor::vcs {

struct Nothing {};

// Every change between HEAD, the index and the working tree (untracked files listed one by one,
// renames found, ignored files left out), in the library's order.
base::Outcome<std::vector<VcsStatusEntry>> vcs_status_scan(const std::string& repo);
// The same list from one plain libgit2 status call over the whole tree; the reference answer
// vcs_status_scan must equal.
base::Outcome<std::vector<VcsStatusEntry>> vcs_status_scan_plain(const std::string& repo);

base::Outcome<std::vector<VcsCommitEntry>> vcs_log_walk(const std::string& repo,
                                                        std::uint64_t limit);
base::Outcome<VcsBranchInfo> vcs_branch_info(const std::string& repo);

// `path` relative to the working tree: its staged (HEAD to index) or unstaged (index to working
// tree) hunks with three context lines. The path names one file or folder, never a pattern.
base::Outcome<std::vector<DiffHunk>> vcs_diff_path(const std::string& repo, const std::string& path,
                                                   bool staged);
// The file at `path` on disk against HEAD (staged and unstaged together), no context lines. Both
// jobs that name a file on disk take only a file of the opened folder `root` (vcs_open_for_path).
base::Outcome<std::vector<DiffHunk>> vcs_diff_head_path(const std::string& path,
                                                        const std::string& root);

base::Outcome<std::vector<VcsBlameLine>> vcs_blame_lines(const std::string& path,
                                                         const std::string& root);

base::Outcome<Nothing> vcs_stage_paths(const std::string& repo,
                                       const std::vector<std::string>& paths);
base::Outcome<Nothing> vcs_unstage_paths(const std::string& repo,
                                         const std::vector<std::string>& paths);

// The index as a new commit on HEAD; answers the first 7 hex digits of its id.
base::Outcome<std::string> vcs_commit_index(const std::string& repo, const std::string& message);
base::Outcome<Nothing> vcs_discard_path(const std::string& repo, const std::string& path);

}  // namespace qor::vcs
