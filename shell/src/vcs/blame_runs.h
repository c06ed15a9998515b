#pragma once

// The blames the page follows while they run, by the id the page gave each, so that closing the
// view stops its blame, and the end of the program stops them all.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "qor/vcs/blame.h"

namespace qor::shell {

class BlameRuns {
 public:
  // The stop of a new run under `id`; a run still going under the same id is stopped.
  std::shared_ptr<vcs::BlameStop> begin(const std::string& id);
  // Forgets the run, unless a newer one took its id.
  void end(const std::string& id, const std::shared_ptr<vcs::BlameStop>& stop);
  // Whether a run went under `id` (it is then stopped).
  bool stop(const std::string& id);
  void stop_all();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<vcs::BlameStop>> runs_;
};

// The program's one list.
BlameRuns& blame_runs();

}  // namespace qor::shell
