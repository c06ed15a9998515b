#pragma once

// Reads the output of `git blame --incremental`: one entry per blamed range, "<id> <source line>
// <line> <count>", then the commit's details the first time that commit is named ("author",
// "committer-time", "summary", ...), then "filename <path>", which ends the entry. The reader
// takes the output in pieces of any size and gives the lines of every entry it has finished.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qor/vcs/records.h"

namespace qor::vcs {

class IncrementalBlameReader {
 public:
  // Appends the lines of every entry completed by `bytes` to `out`. False once the output stops
  // making sense (an entry that does not start with a commit id and three numbers).
  bool feed(std::string_view bytes, std::vector<VcsBlameLine>& out);
  // Whether the output ended between entries.
  bool complete() const { return pending_.empty() && !in_entry_; }

 private:
  struct CommitDetails {
    std::string author;
    std::int64_t timestamp = 0;
    std::string summary;
  };
  bool take_line(std::string_view line, std::vector<VcsBlameLine>& out);

  std::string pending_;
  bool broken_ = false;
  bool in_entry_ = false;
  std::string commit_;
  std::uint32_t first_line_ = 0;
  std::uint32_t count_ = 0;
  std::unordered_map<std::string, CommitDetails> details_;
};

}  // namespace qor::vcs
