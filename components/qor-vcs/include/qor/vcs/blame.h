#pragma once

// Blame as it is computed: the lines of each finished range go to a sink while the rest is still
// worked out, and a blame can be stopped from another thread.
//
// The blame is `git blame` itself where the git program is on PATH (so its answers, indent
// heuristic included, are git's), run against the repository libgit2 found with nothing of the
// repository's configuration that starts programs (no textconv, no external diff, no fsmonitor,
// no hooks, no pager, no fetch of missing objects). Without git, libgit2 blames the file in one
// piece and cannot be stopped before it ends.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/vcs/records.h"

namespace qor::base {
class ChildProcess;
}

namespace qor::vcs {

// Stops one blame; safe from any thread, before the blame starts or while it runs.
class BlameStop {
 public:
  void stop();
  bool stopped() const;

 private:
  friend class BlameStopWatch;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  base::ChildProcess* child_ = nullptr;
};

// Gets each batch of lines as it is found: ranges in the order git finishes them, not line order.
using BlameSink = std::function<void(const std::vector<VcsBlameLine>& found)>;

// The blame of the file `path` (on disk, in the opened folder `root`) as it stands in HEAD, every
// line in ascending order, as vcs_blame_lines gives it. `sink` (may be empty) sees the lines first;
// a stopped blame fails with "blame " + relative path + ": stopped".
base::Outcome<std::vector<VcsBlameLine>> vcs_blame_streamed(const std::string& path,
                                                            const std::string& root,
                                                            const BlameSink& sink,
                                                            std::shared_ptr<BlameStop> stop);

}  // namespace qor::vcs
