#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "states/guarded_value.h"

namespace qor::search {
class FileWatcher;
class FlushLoop;
}  // namespace qor::search

namespace qor::shell {

// The open folder and the two pieces that watch it, all empty while no folder is open. Three
// parts, each behind its own lock; one part's lock is taken at a time and never while waiting
// (a watcher that goes is dropped, and a flush loop stopped, outside every lock). Opening and
// closing a folder (workspace/workspace_open.h) are the only writers; any thread may read.
class WorkspaceState {
 public:
  // The folder exactly as the page passed it, copied out of its lock.
  std::optional<std::string> root() const;

  // Makes `path` the open folder: moves the generation on, then stops the previous folder's
  // watcher and flush loop. Gives the generation of this open, for its watch task.
  std::uint64_t set_root(const std::string& path);
  // No folder open: empties the root, moves the generation on and stops the watching.
  void close();

  // Whether `generation` is still the current open: a watch task acts only while it is.
  bool is_current(std::uint64_t generation) const;

  // Puts a watch task's watcher and flush loop in place; the ones they replace are dropped and
  // stopped.
  void install(std::shared_ptr<search::FileWatcher> watcher,
               std::shared_ptr<search::FlushLoop> flush);
  // Takes the watcher and the flush loop out of their slots where they are still the given ones
  // (a late watch task takes down only what it installed itself).
  void remove_if_own(const std::shared_ptr<search::FileWatcher>& watcher,
                     const std::shared_ptr<search::FlushLoop>& flush);

  std::shared_ptr<search::FileWatcher> watcher() const;
  std::shared_ptr<search::FlushLoop> flush() const;

 private:
  void stop_watching();

  // The open folder's watcher; dropping it stops every folder watch it holds.
  GuardedValue<std::shared_ptr<search::FileWatcher>> watcher_;
  // The open folder's flush loop; whoever takes it out of the slot stops it.
  GuardedValue<std::shared_ptr<search::FlushLoop>> flush_;
  // The root and the count of opens and closes so far, which moves with it.
  struct Open {
    std::optional<std::string> root;
    std::uint64_t generation = 0;
  };
  GuardedValue<Open> open_;
};

}  // namespace qor::shell
