#include <git2.h>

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

// One libgit2 status list over `paths` (exact paths; none means the whole tree), as entries.
Result status_of(git_repository* repository, const std::vector<std::string>* paths) {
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
  if (code != 0) return Result::failure(git_error_text(code));
  StatusList list(raw);

  std::vector<VcsStatusEntry> entries;
  std::size_t count = git_status_list_entrycount(raw);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(raw, i);
    if (entry == nullptr) break;
    const git_diff_delta* delta =
        entry->head_to_index != nullptr ? entry->head_to_index : entry->index_to_workdir;
    VcsStatusEntry out;
    out.path = delta != nullptr ? utf8_or_empty(delta->old_file.path) : std::string();
    out.staged_status = staged_letter(entry->status);
    out.unstaged_status = unstaged_letter(entry->status);
    if (out.staged_status || out.unstaged_status) entries.push_back(std::move(out));
  }
  return Result::success(std::move(entries));
}

}  // namespace

Result vcs_status_scan_plain(const std::string& repo) {
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  return status_of(opened.value().get(), nullptr);
}

// libgit2 compares the working tree in one thread; the metadata pass runs over all cores and
// leaves libgit2 only the paths that may have changed.
Result vcs_status_scan(const std::string& repo) {
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_repository* repository = opened.value().get();
  std::optional<std::vector<std::string>> candidates = status_candidates(repository);
  if (!candidates) return status_of(repository, nullptr);
  if (candidates->empty()) return Result::success({});
  return status_of(repository, &*candidates);
}

}  // namespace qor::vcs
