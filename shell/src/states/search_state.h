#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace qor::search {
class FileNameIndex;
}  // namespace qor::search

namespace qor::shell {

// The file-name index of the open folder, made empty on first use; copies of it share the set
// and its indexing flag. The lock guards the handle and the decision to start a build; the paths
// have their own read-write lock inside the index. Lock order: this state's, then the index's.
class SearchState {
 public:
  SearchState() = default;
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // The index (a copy sharing its set).
  search::FileNameIndex index();
  // Starts a build of `folder`; a build of an earlier folder is abandoned by it.
  void start_build(const std::string& folder);

 private:
  search::FileNameIndex& made_index();  // under the lock

  std::mutex mutex_;
  std::shared_ptr<search::FileNameIndex> index_;
};

}  // namespace qor::shell
