/*
 * Changes a repository in two ways: it commits the index as it stands, or puts one path back to
 * HEAD's content. Each command opens the repository anew and returns libgit2's error text at the
 * first step that fails.
 */
#include <git2.h>

#include <stdexcept>

#include "handles.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {

base::Outcome<std::string> vcs_commit_index(const std::string& repo, const std::string& message) {
  using Result = base::Outcome<std::string>;
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_repository* repository = opened.value().get();
  git_index* index_raw = nullptr;
  int code = git_repository_index(&index_raw, repository);
  if (code != 0) return Result::failure(git_error_text(code));
  Index index(index_raw);

  git_oid tree_id;
  // Stores the index as tree objects; this fails while the index holds unresolved conflicts.
  code = git_index_write_tree(&tree_id, index_raw);
  if (code != 0) return Result::failure(git_error_text(code));
  git_tree* tree_raw = nullptr;
  code = git_tree_lookup(&tree_raw, repository, &tree_id);
  if (code != 0) return Result::failure(git_error_text(code));
  Tree tree(tree_raw);

  git_signature* signature_raw = nullptr;
  // Takes name and time from the user's git configuration, and fails when no identity is set
  // there.
  code = git_signature_default(&signature_raw, repository);
  if (code != 0) return Result::failure(git_error_text(code));
  Signature signature(signature_raw);

  // Empty when HEAD has no commit yet; the parent count is then 0 and the result is a root commit.
  Object parent = peel_head(repository, GIT_OBJECT_COMMIT);
  const git_commit* parents[1] = {reinterpret_cast<const git_commit*>(parent.get())};
  // The message is passed on as a C string, which a NUL byte would cut short unnoticed.
  if (message.find('\0') != std::string::npos) return Result::failure(kNulByteText);
  git_oid commit_id;
  // One signature serves as both author and committer. Naming "HEAD" also moves the current branch
  // to the new commit.
  code = git_commit_create(&commit_id, repository, "HEAD", signature_raw, signature_raw, nullptr,
                           message.c_str(), tree_raw, parent ? 1 : 0, parents);
  if (code != 0) return Result::failure(git_error_text(code));
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &commit_id);
  return Result::success(std::string(hex, 7));
}

base::Outcome<Nothing> vcs_discard_path(const std::string& repo, const std::string& path) {
  using Result = base::Outcome<Nothing>;
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  // An empty pathspec is the whole working tree, and a pattern can reach files the user never
  // named: one confirmed click must lose the changes of exactly the path shown.
  if (path.empty()) return Result::failure("repo path should not be empty");
  if (path.find('\0') != std::string::npos) throw std::invalid_argument(kNulByteText);
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  // FORCE overwrites local changes, staged ones included, since the checkout also resets the
  // path's index entry. DISABLE_PATHSPEC_MATCH takes the path literally: "a*.txt" does not reach
  // "ab.txt".
  options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  std::vector<std::string> specs = {path};
  StrArray spec_array(specs);
  // Copies only the array's pointer and count, so spec_array must live until the checkout returns.
  options.paths = *spec_array.get();
  int code = git_checkout_head(opened.value().get(), &options);
  if (code != 0) return Result::failure(git_error_text(code));
  return Result::success({});
}

}  // namespace qor::vcs
