#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qor::vcs {

// A quick screen in front of libgit2's ignore rules. It never calls a file ignored: it only
// tells which paths no line of an ignore file could match, so that an untracked file there is
// listed without asking libgit2. Every pattern is matched more loosely than git does (negations
// count as patterns, "dir/" as "dir", a star crosses slashes, a slashed pattern matches anywhere
// in the path), and a line it cannot read that way matches everything.
class IgnorePatterns {
 public:
  // The patterns of one ignore file's text.
  static IgnorePatterns parse(std::string_view text);
  // Patterns that match every path (an ignore file that cannot be read).
  static IgnorePatterns everything();

  bool empty() const;
  // Whether a pattern may match the entry `relative` (its path below the ignore file's folder)
  // whose last component is `name`.
  bool may_match(std::string_view relative, std::string_view name) const;

 private:
  void add(std::string pattern);

  bool everything_ = false;
  std::unordered_set<std::string> names_;  // patterns without wildcards or slashes
  std::vector<std::string> suffixes_;      // "*.o" kept as ".o"
  std::vector<std::string> name_globs_;    // other patterns without a slash, against a name
  std::vector<std::string> path_globs_;    // patterns with a slash, against a relative path
};

// The ignore files that apply below one folder: each one with the folder it sits in ("" for the
// working tree's top, which also holds the repository's exclude file and the user's).
struct IgnoreScope {
  std::shared_ptr<const IgnoreScope> outer;
  std::string folder;
  IgnorePatterns patterns;
};

// Whether some ignore file of `scope` or those around it may match `path` (below the working
// tree), whose last component is `name`.
bool may_be_ignored(const IgnoreScope* scope, std::string_view path, std::string_view name);

}  // namespace qor::vcs
