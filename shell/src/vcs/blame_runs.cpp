/*
 * Maps each id to the stop handle of its running blame, under one mutex. A caller takes a handle
 * from begin and passes the same one to end. Handles are taken out of the map under the lock and
 * stopped after it is released, so stopping never holds up other callers.
 */
#include "vcs/blame_runs.h"

#include <utility>

namespace qor::shell {

std::shared_ptr<vcs::BlameStop> BlameRuns::begin(const std::string& id) {
  auto stop = std::make_shared<vcs::BlameStop>();
  std::shared_ptr<vcs::BlameStop> previous;
  {
    std::lock_guard lock(mutex_);
    // For a new id, runs_[id] starts as a null pointer, so `previous` stays null.
    previous = std::exchange(runs_[id], stop);
  }
  if (previous) previous->stop();
  return stop;
}

void BlameRuns::end(const std::string& id, const std::shared_ptr<vcs::BlameStop>& stop) {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(id);
  // A replaced run may end late; comparing handles keeps it from erasing its successor.
  if (found != runs_.end() && found->second == stop) runs_.erase(found);
}

bool BlameRuns::stop(const std::string& id) {
  std::shared_ptr<vcs::BlameStop> run;
  {
    std::lock_guard lock(mutex_);
    auto found = runs_.find(id);
    if (found == runs_.end()) return false;
    run = std::move(found->second);
    runs_.erase(found);
  }
  run->stop();
  return true;
}

void BlameRuns::stop_all() {
  std::unordered_map<std::string, std::shared_ptr<vcs::BlameStop>> runs;
  {
    std::lock_guard lock(mutex_);
    runs.swap(runs_);
  }
  for (auto& [id, run] : runs) run->stop();
}

BlameRuns& blame_runs() {
  static auto* runs = new BlameRuns();  // pool threads may still use it on the way out
  return *runs;
}

}  // namespace qor::shell
