/*
 * Creates the file-name index lazily under one mutex, so a lookup and a build that race on first
 * use share the same index.
 */
#include "states/search_state.h"

#include "qor/search/file_index.h"

namespace qor::shell {

search::FileNameIndex& SearchState::made_index() {
  if (!index_) index_ = std::make_shared<search::FileNameIndex>();
  return *index_;
}

search::FileNameIndex SearchState::index() {
  std::lock_guard guard(mutex_);
  return made_index();
}

void SearchState::start_build(const std::string& folder) {
  std::lock_guard guard(mutex_);
  made_index().start_build(folder);
}

}  // namespace qor::shell
