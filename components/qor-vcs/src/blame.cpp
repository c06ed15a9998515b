#include <git2.h>

#include "handles.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repo_path.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {

base::Outcome<std::vector<VcsBlameLine>> vcs_blame_lines(const std::string& path,
                                                         const std::string& root) {
  using Result = base::Outcome<std::vector<VcsBlameLine>>;
  auto found = vcs_open_for_path(path, root);
  if (!found) return Result::failure(found.error());
  git_repository* repository = found.value().repository.get();
  const std::string& relative = found.value().relative;
  auto checked = check_repo_path(relative);
  if (!checked) return Result::failure("blame " + relative + ": " + checked.error());

  // A path HEAD does not hold is refused before the blame: libgit2 1.5 leaks the commit it
  // looked up when its blame fails there, and the lookup's own error text says the same.
  if (Object tree = peel_head(repository, GIT_OBJECT_TREE)) {
    git_tree_entry* entry = nullptr;
    int code = git_tree_entry_bypath(&entry, reinterpret_cast<git_tree*>(tree.get()),
                                     checked.value().c_str());
    if (code != 0) return Result::failure("blame " + relative + ": " + git_error_text(code));
    git_tree_entry_free(entry);
  }

  git_blame* raw = nullptr;
  int code = git_blame_file(&raw, repository, checked.value().c_str(), nullptr);
  if (code != 0) return Result::failure("blame " + relative + ": " + git_error_text(code));
  Blame blame(raw);

  std::vector<VcsBlameLine> lines;
  std::uint32_t count = git_blame_get_hunk_count(raw);
  for (std::uint32_t i = 0; i < count; ++i) {
    const git_blame_hunk* hunk = git_blame_get_hunk_byindex(raw, i);
    if (hunk == nullptr) break;
    std::string author =
        hunk->final_signature != nullptr ? utf8_or_empty(hunk->final_signature->name) : "";
    std::int64_t timestamp = 0;
    std::string summary;
    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, repository, &hunk->final_commit_id) == 0) {
      Commit commit(commit_raw);
      timestamp = git_commit_time(commit_raw);
      summary = utf8_or_empty(git_commit_summary(commit_raw));
    } else {
      git_error_clear();
    }
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &hunk->final_commit_id);
    for (std::size_t n = 0; n < hunk->lines_in_hunk; ++n) {
      lines.push_back(VcsBlameLine{static_cast<std::uint32_t>(hunk->final_start_line_number + n),
                                   hex, author, timestamp, summary});
    }
  }
  return Result::success(std::move(lines));
}

}  // namespace qor::vcs
