#include <git2.h>

#include <algorithm>

#include "handles.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repository.h"
#include "status_candidates.h"
#include "status_letters.h"

namespace qor::vcs {
namespace {

constexpr unsigned kStatusFlags =
    GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
    GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR |
    GIT_STATUS_OPT_RENAMES_FROM_REWRITES;
static_assert(kStatusFlags == 0x991);

using Result = base::Outcome<std::vector<VcsStatusEntry>>;

// The working-tree changes from which libgit2 may find a tracked file renamed to an untracked one.
constexpr unsigned kRenameSources = GIT_STATUS_WT_DELETED | GIT_STATUS_WT_MODIFIED |
                                    GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;

// A status list as entries, each with the path libgit2 sorted it by, and every entry's bits.
struct Listed {
  std::vector<VcsStatusEntry> entries;
  std::vector<std::string> sort_paths;
  unsigned bits = 0;
};

// One libgit2 status list over `paths` (exact paths; none means the whole tree).
base::Outcome<Listed> list_status(git_repository* repository,
                                  const std::vector<std::string>* paths) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.flags = kStatusFlags;
  std::vector<std::string> none;
  StrArray spec_array(paths != nullptr ? *paths : none);
  if (paths != nullptr) {
    options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    options.pathspec = *spec_array.get();
  }
  git_status_list* raw = nullptr;
  int code = git_status_list_new(&raw, repository, &options);
  if (code != 0) return base::Outcome<Listed>::failure(git_error_text(code));
  StatusList list(raw);

  Listed listed;
  std::size_t count = git_status_list_entrycount(raw);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(raw, i);
    if (entry == nullptr) break;
    listed.bits |= entry->status;
    const git_diff_delta* delta =
        entry->head_to_index != nullptr ? entry->head_to_index : entry->index_to_workdir;
    const char* path = delta != nullptr ? delta->old_file.path : "";
    VcsStatusEntry out;
    out.path = utf8_or_empty(path);
    out.staged_status = staged_letter(entry->status);
    out.unstaged_status = unstaged_letter(entry->status);
    if (!out.staged_status && !out.unstaged_status) continue;
    listed.entries.push_back(std::move(out));
    listed.sort_paths.emplace_back(path);
  }
  return base::Outcome<Listed>::success(std::move(listed));
}

Result status_of(git_repository* repository, const std::vector<std::string>* paths) {
  auto listed = list_status(repository, paths);
  if (!listed) return Result::failure(listed.error());
  return Result::success(std::move(listed.value().entries));
}

// The status of the candidates' paths with each screened untracked file added in libgit2's
// order (by path), or libgit2's answer over both where a rename may join them.
Result status_with_untracked(git_repository* repository, CandidatePaths candidates) {
  Listed listed;
  if (!candidates.paths.empty()) {
    auto decided = list_status(repository, &candidates.paths);
    if (!decided) return Result::failure(decided.error());
    listed = std::move(decided.value());
  }
  if (listed.bits & kRenameSources) {
    std::vector<std::string>& paths = candidates.paths;
    std::size_t middle = paths.size();
    paths.insert(paths.end(), candidates.untracked.begin(), candidates.untracked.end());
    std::inplace_merge(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(middle),
                       paths.end());
    return status_of(repository, &paths);
  }
  std::vector<VcsStatusEntry> entries;
  entries.reserve(listed.entries.size() + candidates.untracked.size());
  std::size_t next = 0;
  for (const std::string& path : candidates.untracked) {
    for (; next < listed.entries.size() && listed.sort_paths[next] < path; ++next) {
      entries.push_back(std::move(listed.entries[next]));
    }
    VcsStatusEntry untracked;
    untracked.path = utf8_or_empty(path.c_str());
    untracked.unstaged_status = unstaged_letter(GIT_STATUS_WT_NEW);
    entries.push_back(std::move(untracked));
  }
  for (; next < listed.entries.size(); ++next) entries.push_back(std::move(listed.entries[next]));
  return Result::success(std::move(entries));
}

}  // namespace

Result vcs_status_scan_plain(const std::string& repo) {
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  return status_of(opened.value().get(), nullptr);
}

// libgit2 compares the working tree in one thread; the metadata pass runs over all cores and
// leaves libgit2 only the paths that may have changed, and the untracked files that no ignore
// pattern can match are listed without it.
Result vcs_status_scan(const std::string& repo) {
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_repository* repository = opened.value().get();
  std::optional<CandidatePaths> candidates = status_candidates(repository);
  if (!candidates) return status_of(repository, nullptr);
  if (candidates->untracked.empty()) {
    if (candidates->paths.empty()) return Result::success({});
    return status_of(repository, &candidates->paths);
  }
  return status_with_untracked(repository, std::move(*candidates));
}

}  // namespace qor::vcs
