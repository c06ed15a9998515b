#pragma once

// Owning wrappers for the libgit2 objects the jobs make, so every handle is freed on every path.

#include <git2.h>

#include <memory>
#include <string>
#include <vector>

namespace qor::vcs {

template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* object) const { Free(object); }
};
template <class T, void (*Free)(T*)>
using GitHandle = std::unique_ptr<T, GitFree<T, Free>>;

using Reference = GitHandle<git_reference, git_reference_free>;
using Object = GitHandle<git_object, git_object_free>;
using Commit = GitHandle<git_commit, git_commit_free>;
using Tree = GitHandle<git_tree, git_tree_free>;
using Index = GitHandle<git_index, git_index_free>;
using Diff = GitHandle<git_diff, git_diff_free>;
using Revwalk = GitHandle<git_revwalk, git_revwalk_free>;
using Blame = GitHandle<git_blame, git_blame_free>;
using Signature = GitHandle<git_signature, git_signature_free>;
using StatusList = GitHandle<git_status_list, git_status_list_free>;

// A git_strarray view over strings that outlive it.
class StrArray {
 public:
  explicit StrArray(const std::vector<std::string>& strings) {
    pointers_.reserve(strings.size());
    for (const std::string& s : strings) pointers_.push_back(const_cast<char*>(s.c_str()));
    array_.strings = pointers_.data();
    array_.count = pointers_.size();
  }
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  git_strarray* get() { return &array_; }

 private:
  std::vector<char*> pointers_;
  git_strarray array_{};
};

// HEAD peeled to `type`, or nothing when HEAD is unborn, missing or does not peel.
inline Object peel_head(git_repository* repository, git_object_t type) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repository) != 0) {
    git_error_clear();
    return nullptr;
  }
  Reference owned(head);
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, head, type) != 0) {
    git_error_clear();
    return nullptr;
  }
  return Object(peeled);
}

// `text` when it is valid UTF-8, else "".
std::string utf8_or_empty(const char* text);

}  // namespace qor::vcs
