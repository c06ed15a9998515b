#include <git2.h>

#include "commit_text.h"
#include "handles.h"
#include "log_walk.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {
namespace {

std::string oid_hex(const git_oid* id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, id);
  return text;
}

// Upstream name and counts of the local branch `short_name` whose tip is `local`.
void fill_upstream(git_repository* repository, const std::string& short_name, const git_oid* local,
                   VcsBranchInfo& info) {
  git_reference* branch_raw = nullptr;
  if (git_branch_lookup(&branch_raw, repository, short_name.c_str(), GIT_BRANCH_LOCAL) != 0) {
    git_error_clear();
    return;
  }
  Reference branch(branch_raw);
  git_reference* upstream_raw = nullptr;
  if (git_branch_upstream(&upstream_raw, branch_raw) != 0) {
    git_error_clear();
    return;
  }
  Reference upstream(upstream_raw);
  const char* name = nullptr;
  if (git_branch_name(&name, upstream_raw) == 0 && name != nullptr &&
      !utf8_or_empty(name).empty()) {
    info.upstream = std::string(name);
  } else {
    git_error_clear();
  }
  const git_oid* remote = git_reference_target(upstream_raw);
  if (local == nullptr || remote == nullptr) return;
  std::size_t ahead = 0;
  std::size_t behind = 0;
  if (git_graph_ahead_behind(&ahead, &behind, repository, local, remote) != 0) {
    git_error_clear();
    return;
  }
  info.ahead = static_cast<std::uint32_t>(ahead);
  info.behind = static_cast<std::uint32_t>(behind);
}

}  // namespace

base::Outcome<std::vector<VcsCommitEntry>> vcs_log_walk(const std::string& repo,
                                                        std::uint64_t limit) {
  using Result = base::Outcome<std::vector<VcsCommitEntry>>;
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_repository* repository = opened.value().get();
  git_oid head;
  if (git_reference_name_to_id(&head, repository, "HEAD") != 0) {
    git_error_clear();  // unborn or broken HEAD: no history to list
    return Result::success({});
  }
  std::vector<VcsCommitEntry> commits;
  if (limit == 0) return Result::success(std::move(commits));
  LogWalk walk(repository, shallow_commits(repository));
  std::string error;
  if (!walk.push(head, error)) {
    return Result::failure("The history cannot be read: HEAD's commit " +
                           oid_hex(&head).substr(0, 7) + " is missing (" + error + ").");
  }
  while (commits.size() < limit) {
    auto step = walk.next();
    if (!step) break;
    git_commit* commit = step->commit.get();
    VcsCommitEntry entry;
    entry.hash = oid_hex(git_commit_id(commit));
    entry.short_hash = entry.hash.substr(0, 7);
    entry.message = commit_subject(commit);
    entry.author = commit_author_name(commit);
    entry.timestamp = static_cast<std::uint64_t>(git_commit_time(commit));
    entry.history_stop = std::move(step->stop);
    commits.push_back(std::move(entry));
  }
  return Result::success(std::move(commits));
}

base::Outcome<VcsBranchInfo> vcs_branch_info(const std::string& repo) {
  using Result = base::Outcome<VcsBranchInfo>;
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_repository* repository = opened.value().get();
  VcsBranchInfo info;
  git_reference* head_raw = nullptr;
  if (git_repository_head(&head_raw, repository) != 0) {
    git_error_clear();
    info.name = "HEAD";
    return Result::success(std::move(info));
  }
  Reference head(head_raw);
  const git_oid* target = git_reference_target(head_raw);
  if (git_reference_is_branch(head_raw) != 1) {
    info.name = target != nullptr ? oid_hex(target).substr(0, 7) : std::string("HEAD");
    return Result::success(std::move(info));
  }
  const char* shorthand = git_reference_shorthand(head_raw);
  std::string valid = utf8_or_empty(shorthand);
  info.name = valid.empty() ? std::string("HEAD") : valid;
  fill_upstream(repository, valid, target, info);
  return Result::success(std::move(info));
}

}  // namespace qor::vcs

#if defined(__SANITIZE_ADDRESS__)
// libgit2 1.5 leaks the regular-expression match data of its remote lookup (the url rewriting
// rules), reached through git_branch_upstream. The leak is the library's; the leak checker of the
// sanitizer builds is told so here, beside the only caller. Its fast unwinder sees only the
// regular-expression library's frames, so that library is named (nothing of ours uses it: our
// own expressions are RE2).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
#endif
