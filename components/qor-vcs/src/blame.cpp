/*
 * Finds out which commit last changed each line of a file. The path is first resolved to its
 * repository, checked, and looked up in HEAD's tree. The blame itself is then done by the git
 * program when one is on the PATH and HEAD has a commit, or else by libgit2 inside this process.
 * Both ways give the same records and share one sink; failures after the repository is found carry
 * the prefix "blame <relative path>: ".
 */
#include "qor/vcs/blame.h"

#include <git2.h>

#include "blame_git.h"
#include "commit_text.h"
#include "handles.h"
#include "qor/base/path_search.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repo_path.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {
namespace {

using Result = base::Outcome<std::vector<VcsBlameLine>>;

// libgit2's own blame of the whole file: no indent heuristic, and nothing stops it once begun.
Result blame_with_library(git_repository* repository, const std::string& path) {
  git_blame* raw = nullptr;
  int code = git_blame_file(&raw, repository, path.c_str(), nullptr);
  if (code != 0) return Result::failure(git_error_text(code));
  Blame blame(raw);

  std::vector<VcsBlameLine> lines;
  std::uint32_t count = git_blame_get_hunk_count(raw);
  for (std::uint32_t i = 0; i < count; ++i) {
    const git_blame_hunk* hunk = git_blame_get_hunk_byindex(raw, i);
    if (hunk == nullptr) break;
    const char* name = hunk->final_signature != nullptr ? hunk->final_signature->name : nullptr;
    // Decoded without an encoding first, so that an author remains when the commit lookup below
    // fails; a successful lookup decodes the name again by the commit's own encoding header.
    std::string author = name != nullptr ? decode_commit_text(name, nullptr) : "";
    std::int64_t timestamp = 0;
    std::string summary;
    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, repository, &hunk->final_commit_id) == 0) {
      Commit commit(commit_raw);
      timestamp = git_commit_time(commit_raw);
      summary = commit_subject(commit_raw);
      if (name != nullptr)
        author = decode_commit_text(name, git_commit_message_encoding(commit_raw));
    } else {
      // A commit that cannot be looked up does not fail the blame: its lines keep timestamp 0 and
      // an empty summary, and the error is cleared so that it does not linger as libgit2's last
      // one.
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

}  // namespace

Result vcs_blame_streamed(const std::string& path, const std::string& root, const BlameSink& sink,
                          std::shared_ptr<BlameStop> stop) {
  auto found = vcs_open_for_path(path, root);
  if (!found) return Result::failure(found.error());
  git_repository* repository = found.value().repository.get();
  const std::string& relative = found.value().relative;
  auto checked = check_repo_path(relative);
  if (!checked) return Result::failure("blame " + relative + ": " + checked.error());
  auto failed = [&relative](const std::string& why) {
    return Result::failure("blame " + relative + ": " + why);
  };

  // A path HEAD does not hold is refused before the blame: libgit2 1.5 leaks the commit it
  // looked up when its blame fails there, and the lookup's own error text says the same.
  Object head = peel_head(repository, GIT_OBJECT_COMMIT);
  if (head) {
    git_tree* tree = nullptr;
    int code = git_commit_tree(&tree, reinterpret_cast<git_commit*>(head.get()));
    if (code != 0) return failed(git_error_text(code));
    Tree owned_tree(tree);
    git_tree_entry* entry = nullptr;
    code = git_tree_entry_bypath(&entry, tree, checked.value().c_str());
    if (code != 0) return failed(git_error_text(code));
    // Only the entry's existence matters here; the lookup hands over an entry that the caller must
    // free.
    git_tree_entry_free(entry);
  }
  // Last point at which a stop takes effect for the library's blame; the git child can also be
  // stopped while it runs.
  if (stop != nullptr && stop->stopped()) return failed("stopped");

  Result result = Result::failure("");
  std::optional<std::filesystem::path> git = base::find_on_path("git");
  if (head && git) {
    char hex[GIT_OID_HEXSZ + 1];
    // Git is given the commit id resolved above, not the name HEAD, so the commit checked is also
    // the one blamed if HEAD moves meanwhile.
    git_oid_tostr(hex, sizeof hex, git_object_id(head.get()));
    result = blame_with_git({*git, repository, hex, checked.value()}, sink, stop.get());
  } else {
    // Without a HEAD commit the library's blame fails with its own text for that.
    result = blame_with_library(repository, checked.value());
    // The library answers all at once, so the sink gets a single call, and none for an empty file.
    if (result && sink && !result.value().empty()) sink(result.value());
  }
  if (!result) return failed(result.error());
  return result;
}

base::Outcome<std::vector<VcsBlameLine>> vcs_blame_lines(const std::string& path,
                                                         const std::string& root) {
  return vcs_blame_streamed(path, root, {}, nullptr);
}

}  // namespace qor::vcs
