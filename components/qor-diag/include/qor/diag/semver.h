#pragma once

// Semantic versions (MAJOR.MINOR.PATCH, an optional "-" pre-release and "+" build), compared by
// the semantic-versioning precedence rules: build data is ignored, a pre-release sorts before its
// release, identifiers compare numerically when both are numbers.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::diag {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;
};

// Nothing for text that is not a version (leading zeros, empty identifiers, other characters).
std::optional<SemVer> parse_semver(std::string_view text);
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace qor::diag
