#pragma once

#include <memory>
#include <mutex>

namespace qor::search {
class FileNameIndex;
}  // namespace qor::search

namespace qor::shell {

// The file-name index of the open folder (made empty on first use; copies of it share the set
// and its indexing flag). `mutex` guards the handle and the decision to start a build; the
// paths have their own read-write lock inside the index. Lock order: `mutex`, then the index's.
struct SearchState {
  std::mutex mutex;
  std::shared_ptr<search::FileNameIndex> index;
};

}  // namespace qor::shell
