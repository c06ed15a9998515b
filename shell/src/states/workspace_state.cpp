#include "states/workspace_state.h"

#include <utility>

#include "qor/search/flush_loop.h"
#include "qor/search/watcher.h"

namespace qor::shell {

std::optional<std::string> WorkspaceState::root() const { return open_.get().root; }

std::uint64_t WorkspaceState::set_root(const std::string& path) {
  // The generation moves first, so a watch task of the previous folder that installs its watcher
  // after this point sees that it is late and takes it down again.
  std::uint64_t generation = 0;
  open_.update([&](Open& open) {
    open.root = path;
    generation = ++open.generation;
  });
  stop_watching();
  return generation;
}

void WorkspaceState::close() {
  open_.update([](Open& open) {
    open.root.reset();
    ++open.generation;
  });
  stop_watching();
}

bool WorkspaceState::is_current(std::uint64_t generation) const {
  return open_.get().generation == generation;
}

void WorkspaceState::install(std::shared_ptr<search::FileWatcher> watcher,
                             std::shared_ptr<search::FlushLoop> flush) {
  // The replaced watcher goes outside the lock: it waits for its reader thread.
  watcher_.exchange(std::move(watcher)).reset();
  if (auto previous = flush_.exchange(std::move(flush))) previous->stop();
}

void WorkspaceState::remove_if_own(const std::shared_ptr<search::FileWatcher>& watcher,
                                   const std::shared_ptr<search::FlushLoop>& flush) {
  std::shared_ptr<search::FileWatcher> old_watcher;
  watcher_.update([&](std::shared_ptr<search::FileWatcher>& slot) {
    if (slot == watcher) old_watcher = std::move(slot);
  });
  old_watcher.reset();  // outside the lock: it waits for its reader thread
  flush_.update([&](std::shared_ptr<search::FlushLoop>& slot) {
    if (slot == flush) slot.reset();
  });
}

std::shared_ptr<search::FileWatcher> WorkspaceState::watcher() const { return watcher_.get(); }

std::shared_ptr<search::FlushLoop> WorkspaceState::flush() const { return flush_.get(); }

void WorkspaceState::stop_watching() {
  watcher_.exchange(nullptr).reset();
  if (auto flush = flush_.exchange(nullptr)) flush->stop();
}

}  // namespace qor::shell
