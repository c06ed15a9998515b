#pragma once

// The order of `git log`: a queue by commit time, newest first, whose ties keep the order in which
// the walk reached the commits; each commit's parents are reached when it leaves the queue, in
// their stored order, and a commit enters the queue once. Clock skew is not corrected, as git's
// own walk does not correct it. Only what a page lists is read: the first page of a long history
// costs what the page holds, not the history.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "handles.h"

namespace qor::vcs {

struct OidHash {
  std::size_t operator()(const git_oid& id) const;
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;

class LogWalk {
 public:
  // `shallow` holds the commits whose parents the repository does not have by design (the
  // boundary of a shallow clone): they are walked as parentless, as git walks them.
  LogWalk(git_repository* repository, OidSet shallow);
  LogWalk(const LogWalk&) = delete;
  LogWalk& operator=(const LogWalk&) = delete;

  // Queues `start`; false with `error` set when its commit cannot be read.
  bool push(const git_oid& start, std::string& error);

  struct Step {
    Commit commit;
    // Set when a parent of this commit cannot be read: the history below it stops there.
    std::optional<std::string> stop;
  };
  // The next commit in git's order, or nothing when the walk is done.
  std::optional<Step> next();

 private:
  struct Queued {
    std::int64_t time;
    std::uint64_t reached;
    git_oid id;
  };
  struct Later {
    bool operator()(const Queued& a, const Queued& b) const {
      return a.time != b.time ? a.time < b.time : a.reached > b.reached;
    }
  };
  // Reads `id` and queues it; false with `error` when it cannot be read.
  bool reach(const git_oid& id, std::string& error);

  git_repository* repository_;
  OidSet shallow_;
  OidSet seen_;
  std::priority_queue<Queued, std::vector<Queued>, Later> queue_;
  std::uint64_t reached_ = 0;
};

// The commits listed in the repository's shallow file (none when it has none).
OidSet shallow_commits(git_repository* repository);

}  // namespace qor::vcs
