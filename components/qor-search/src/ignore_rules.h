#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::search {

enum class IgnoreVerdict { none, ignore, keep };

// The lines of one gitignore-format file, compiled into a single set of patterns. Matching is
// byte-wise and case-sensitive, as git does it on Linux.
class IgnoreRules {
 public:
  // Parses gitignore lines (comments, negation, trailing-space and backslash rules, "**").
  explicit IgnoreRules(std::string_view text);
  ~IgnoreRules();
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  bool empty() const { return rules_.empty(); }

  // The verdict of the last line matching `relative` (the path relative to the folder holding
  // the file, "/" between names); `is_folder` lets lines ending in "/" apply.
  IgnoreVerdict match(std::string_view relative, bool is_folder) const;

 private:
  struct Rule {
    bool negated;
    bool folder_only;
  };
  std::vector<Rule> rules_;
  struct Compiled;
  std::unique_ptr<Compiled> set_;
};

// Translates one gitignore pattern (already stripped of "!" and a trailing "/") into an RE2
// pattern over the relative path; exposed for tests.
std::string gitignore_pattern_to_regex(std::string_view pattern);

}  // namespace qor::search
