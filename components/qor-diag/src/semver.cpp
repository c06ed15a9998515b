/*
 * Parses version text strictly and orders two versions by semantic versioning precedence. Parsing
 * peels the text from the right: the build part after the first '+', then the pre-release after
 * the first '-', which must leave three dotted numbers. The comparison leans on what parsing has
 * checked, above all that numeric identifiers carry no leading zeros.
 */
#include "qor/diag/semver.h"

#include <charconv>

namespace qor::diag {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool identifier_chars(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "0" passes but "01" does not, and a value too large for unsigned long long gives nothing instead
// of wrapping.
std::optional<unsigned long long> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks then refuse the
// empty one. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part goes first because it may hold a '-' itself: "1.0.0+a-b" has no pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    for (std::string_view part : split_dots(version.build)) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(dash + 1))) {
      if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
      version.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]);
  auto minor = number(core[1]);
  auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// The build part takes no part in the order, so "1.0.0+a" and "1.0.0+b" compare equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release sorts after its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = all_digits(x);
    bool yn = all_digits(y);
    if (xn && yn) {
      // Comparing as digits avoids conversion: "9" is below "10" by length, "10" below "12" by
      // text.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: "1.0.0-a" sorts before
  // "1.0.0-a.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace qor::diag
