#include <git2.h>

#include "handles.h"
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
  git_revwalk* walk_raw = nullptr;
  int code = git_revwalk_new(&walk_raw, repository);
  if (code != 0) return Result::failure(git_error_text(code));
  Revwalk walk(walk_raw);
  if (git_revwalk_push_head(walk_raw) != 0) {
    git_error_clear();
    return Result::success({});
  }
  code = git_revwalk_sorting(walk_raw, GIT_SORT_TIME);
  if (code != 0) return Result::failure(git_error_text(code));

  std::vector<VcsCommitEntry> commits;
  for (;;) {
    git_oid id;
    code = git_revwalk_next(&id, walk_raw);
    if (code == GIT_ITEROVER) break;
    if (commits.size() >= limit) {
      git_error_clear();
      break;
    }
    if (code != 0) return Result::failure(git_error_text(code));
    git_commit* commit_raw = nullptr;
    code = git_commit_lookup(&commit_raw, repository, &id);
    if (code != 0) return Result::failure(git_error_text(code));
    Commit commit(commit_raw);
    VcsCommitEntry entry;
    entry.hash = oid_hex(&id);
    entry.short_hash = entry.hash.substr(0, 7);
    entry.message = utf8_or_empty(git_commit_summary(commit_raw));
    const git_signature* author = git_commit_author(commit_raw);
    entry.author = author != nullptr ? utf8_or_empty(author->name) : std::string();
    entry.timestamp = static_cast<std::uint64_t>(git_commit_time(commit_raw));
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
