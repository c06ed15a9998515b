#pragma once

// The records the version-control commands answer, and their compact JSON forms (keys in the
// records' own field order).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::vcs {

struct VcsStatusEntry {
  std::string path;
  std::optional<char> staged_status;    // 'A', 'M', 'D', 'R'
  std::optional<char> unstaged_status;  // '?', 'M', 'D', 'R', '!'
  friend bool operator==(const VcsStatusEntry&, const VcsStatusEntry&) = default;
};

struct VcsCommitEntry {
  std::string hash;
  std::string short_hash;
  std::string message;
  std::string author;
  std::uint64_t timestamp = 0;
  // Set on the commit whose parent could not be read: the sentence saying where the history
  // stops (the key is left out of the JSON otherwise).
  std::optional<std::string> history_stop;
};

struct VcsBranchInfo {
  std::string name;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

struct DiffLine {
  std::string content;
  std::string kind;  // "add", "delete" or "context"
};

struct DiffHunk {
  std::string header;
  std::vector<DiffLine> lines;
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
};

struct VcsBlameLine {
  std::uint32_t line = 0;
  std::string commit;
  std::string author;
  std::int64_t timestamp = 0;
  std::string summary;
};

std::string status_json(const std::vector<VcsStatusEntry>& entries);
std::string log_json(const std::vector<VcsCommitEntry>& commits);
std::string branch_json(const VcsBranchInfo& branch);
std::string diff_hunks_to_json(const std::vector<DiffHunk>& hunks);
std::string blame_json(const std::vector<VcsBlameLine>& lines);

}  // namespace qor::vcs
