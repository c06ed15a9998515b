#pragma once

#include <git2.h>

#include <optional>

#include "qor/vcs/records.h"

namespace qor::vcs {

// The staged and unstaged letters of one status entry's bits; type changes, unreadable and
// ignored entries have none.
inline std::optional<char> staged_letter(unsigned bits) {
  if (bits & GIT_STATUS_INDEX_NEW) return 'A';
  if (bits & GIT_STATUS_INDEX_MODIFIED) return 'M';
  if (bits & GIT_STATUS_INDEX_DELETED) return 'D';
  if (bits & GIT_STATUS_INDEX_RENAMED) return 'R';
  return std::nullopt;
}

inline std::optional<char> unstaged_letter(unsigned bits) {
  if (bits & GIT_STATUS_WT_NEW) return '?';
  if (bits & GIT_STATUS_WT_MODIFIED) return 'M';
  if (bits & GIT_STATUS_WT_DELETED) return 'D';
  if (bits & GIT_STATUS_WT_RENAMED) return 'R';
  if (bits & GIT_STATUS_CONFLICTED) return '!';
  return std::nullopt;
}

}  // namespace qor::vcs
