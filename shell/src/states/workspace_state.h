#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::search {
class FileWatcher;
class FlushLoop;
}  // namespace qor::search

namespace qor::shell {

// The open folder and the two pieces that watch it. Three parts, each behind its own mutex, all
// empty while no folder is open; take one part's lock at a time, never while waiting. Opening and
// closing a folder (workspace/workspace_open.h) are the only writers.
struct WorkspaceState {
  // The open folder's watcher; dropping it stops every folder watch it holds.
  std::mutex watcher_mutex;
  std::shared_ptr<search::FileWatcher> watcher;

  // The open folder's flush loop; whoever takes it out of the slot stops it.
  std::mutex flag_mutex;
  std::shared_ptr<search::FlushLoop> flush;

  // The folder exactly as the page passed it, and the count of opens and closes so far: a watch
  // task acts only while the generation it was started for is still the current one.
  std::mutex root_mutex;
  std::optional<std::string> root;
  std::uint64_t generation = 0;
};

}  // namespace qor::shell
