#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qor::search {

class PathSet;

// The fuzzy score of one path against a query, as lower-cased code points (see
// lower_query). Gives nothing when the query's characters do not all occur in the path in order.
// Each query character takes its first occurrence after the previous one (greedy, no
// back-tracking) and earns 1, 10 more when it directly follows the previous match, 5 more at the
// start of the path or after "/" or "_"; the score then loses a third (rounded down) of the
// characters from the last match to the end of the path, and is never below 0.
std::optional<std::int64_t> score_path(const std::u32string& query, std::string_view path);

// A query lower-cased with full Unicode lower-casing, split into code points.
std::u32string lower_query(std::string_view query);

// The set of indexed paths of the open folder (relative to it, "/" between names) and whether a
// build is running. Copies share the same set and flag. Safe for concurrent use.
//
// The index answers for the folder of the latest build started, and only from paths of that
// folder: from the start of a build for another folder until that build swaps its paths in,
// queries find nothing and the count is 0, as for the first folder ever opened. Paths relative to
// one folder are never handed out as if they lay in another.
class FileNameIndex {
 public:
  FileNameIndex();

  // Starts a build of `folder` on a thread of its own and returns at once; from now on the index
  // answers for `folder`. A build that is already running for an earlier folder is abandoned: its
  // results are discarded, and only the latest build swaps its paths in. Gives false (and leaves
  // the set as it was) when the thread cannot be started.
  bool start_build(const std::string& folder);

  // Walks `folder` and replaces the set with its regular files when this build is still the
  // latest; `generation` is the one begin_build handed out for the same folder. The thread body
  // of start_build, callable directly (tests, benchmarks).
  void build(const std::string& folder, std::uint64_t generation);
  std::uint64_t begin_build(const std::string& folder);

  // Applies one batch of changed absolute paths: a path below `folder` that names a regular file
  // now (links followed) is added, any other is removed. Folders bring in or take out nothing.
  // A batch of a folder other than the one the set holds changes nothing; a set that holds no
  // folder's paths yet takes the folder of its first batch.
  void apply_changes(std::string_view folder, const std::vector<std::string>& paths);

  // Up to `limit` indexed paths matching `query`, best score first; equal scores in no set order.
  std::vector<std::string> query(std::string_view query, std::size_t limit) const;

  bool indexing() const;
  std::size_t count() const;

 private:
  struct Shared {
    Shared();
    ~Shared();
    mutable std::shared_mutex lock;
    // Each path once, in an order queries scan in parallel.
    std::unique_ptr<PathSet> files;
    // The folder whose paths `files` holds, and the folder of the latest build started (the one
    // the index answers for); guarded by `lock`.
    std::optional<std::string> files_folder;
    std::optional<std::string> open_folder;
    std::atomic<bool> indexing{false};
    std::atomic<std::uint64_t> generation{0};

    // False while the set holds other paths than those of the folder the index answers for.
    // Called with `lock` held.
    bool answers_locked() const { return !open_folder || files_folder == open_folder; }
  };
  std::shared_ptr<Shared> shared_;
};

// The path of `path` relative to `folder` (component-wise prefix test, "/" separators), or
// nothing when it is not strictly below the folder.
std::optional<std::string_view> relative_below(std::string_view folder, std::string_view path);

}  // namespace qor::search
