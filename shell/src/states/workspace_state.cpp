#include "states/workspace_state.h"

#include <utility>

#include "qor/search/flush_loop.h"
#include "qor/search/watcher.h"

namespace qor::shell {

std::optional<std::string> WorkspaceState::root() const {
  std::lock_guard guard(root_mutex_);
  return root_;
}

std::uint64_t WorkspaceState::set_root(const std::string& path) {
  std::uint64_t generation;
  {
    // The generation moves first, so a watch task of the previous folder that installs its
    // watcher after this point sees that it is late and takes it down again.
    std::lock_guard guard(root_mutex_);
    root_ = path;
    generation = ++generation_;
  }
  stop_watching();
  return generation;
}

void WorkspaceState::close() {
  {
    std::lock_guard guard(root_mutex_);
    root_.reset();
    ++generation_;
  }
  stop_watching();
}

bool WorkspaceState::is_current(std::uint64_t generation) const {
  std::lock_guard guard(root_mutex_);
  return generation_ == generation;
}

void WorkspaceState::install(std::shared_ptr<search::FileWatcher> watcher,
                             std::shared_ptr<search::FlushLoop> flush) {
  std::shared_ptr<search::FileWatcher> previous_watcher;
  {
    std::lock_guard guard(watcher_mutex_);
    previous_watcher = std::exchange(watcher_, std::move(watcher));
  }
  previous_watcher.reset();  // outside the lock: it waits for its reader thread
  std::shared_ptr<search::FlushLoop> previous_flush;
  {
    std::lock_guard guard(flush_mutex_);
    previous_flush = std::exchange(flush_, std::move(flush));
  }
  if (previous_flush) previous_flush->stop();
}

void WorkspaceState::remove_if_own(const std::shared_ptr<search::FileWatcher>& watcher,
                                   const std::shared_ptr<search::FlushLoop>& flush) {
  std::shared_ptr<search::FileWatcher> old_watcher;
  {
    std::lock_guard guard(watcher_mutex_);
    if (watcher_ == watcher) old_watcher = std::move(watcher_);
  }
  old_watcher.reset();  // outside the lock: it waits for its reader thread
  std::lock_guard guard(flush_mutex_);
  if (flush_ == flush) flush_.reset();
}

std::shared_ptr<search::FileWatcher> WorkspaceState::watcher() const {
  std::lock_guard guard(watcher_mutex_);
  return watcher_;
}

std::shared_ptr<search::FlushLoop> WorkspaceState::flush() const {
  std::lock_guard guard(flush_mutex_);
  return flush_;
}

void WorkspaceState::stop_watching() {
  std::shared_ptr<search::FileWatcher> watcher;
  {
    std::lock_guard guard(watcher_mutex_);
    watcher = std::move(watcher_);
  }
  watcher.reset();
  std::shared_ptr<search::FlushLoop> flush;
  {
    std::lock_guard guard(flush_mutex_);
    flush = std::move(flush_);
  }
  if (flush) flush->stop();
}

}  // namespace qor::shell
