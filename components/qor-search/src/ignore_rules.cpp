#include "ignore_rules.h"

#include <re2/re2.h>
#include <re2/set.h>

namespace qor::search {
namespace {

bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

void append_literal(std::string& out, char c) {
  if (!is_plain(c)) out.push_back('\\');
  out.push_back(c);
}

// A bracket expression starting at pattern[i] == '['. Appends its RE2 form and gives the index
// after the closing ']', or 0 when there is none (then the '[' is an ordinary character).
size_t append_class(std::string_view pattern, size_t i, std::string& out) {
  size_t j = i + 1;
  bool negated = false;
  if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
    negated = true;
    ++j;
  }
  std::string body;
  bool first = true;
  while (j < pattern.size()) {
    char c = pattern[j];
    if (c == ']' && !first) break;
    first = false;
    if (c == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
      size_t end = pattern.find(":]", j + 2);
      if (end == std::string_view::npos) return 0;
      body.append(pattern.substr(j, end + 2 - j));
      j = end + 2;
      continue;
    }
    if (c == '\\' && j + 1 < pattern.size()) c = pattern[++j];
    if (c == '-' && !body.empty() && j + 1 < pattern.size() && pattern[j + 1] != ']') {
      body.push_back('-');
    } else {
      append_literal(body, c);
    }
    ++j;
  }
  if (j >= pattern.size()) return 0;
  // A negated bracket expression never matches the separator, as in git's path matching.
  out += negated ? "[^/" : "[";
  out += body;
  out += ']';
  return j + 1;
}

void append_component(std::string_view component, std::string& out) {
  for (size_t i = 0; i < component.size(); ++i) {
    char c = component[i];
    switch (c) {
      case '*':
        out += "[^/]*";
        break;
      case '?':
        out += "[^/]";
        break;
      case '[': {
        size_t next = append_class(component, i, out);
        if (next == 0) {
          append_literal(out, c);
        } else {
          i = next - 1;
        }
        break;
      }
      case '\\':
        if (i + 1 < component.size()) {
          append_literal(out, component[++i]);
        } else {
          append_literal(out, c);
        }
        break;
      default:
        append_literal(out, c);
    }
  }
}

// Splits at "/" that is not inside a bracket expression or escaped.
std::vector<std::string_view> split_components(std::string_view pattern) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '/') {
      parts.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(pattern.substr(start));
  return parts;
}

bool has_unescaped_slash(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '/') {
      return true;
    }
  }
  return false;
}

// True when `line` ends in an odd number of backslashes: the last one escapes what follows.
bool ends_in_lone_backslash(std::string_view line) {
  size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

}  // namespace

struct IgnoreRules::Compiled {
  explicit Compiled(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
  RE2::Set set;
};

std::string gitignore_pattern_to_regex(std::string_view pattern) {
  std::string out;
  // A pattern with a separator (other than a trailing one, already removed) is relative to the
  // folder of its file; otherwise it matches a name at any depth.
  bool anchored = has_unescaped_slash(pattern);
  if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  if (!anchored) out += "(?:.*/)?";
  std::vector<std::string_view> parts = split_components(pattern);
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (parts[i] == "**" && parts.size() > 1) {
      if (last) {
        out += ".*";  // "a/**": everything inside a
      } else {
        out += "(?:.*/)?";  // "**/b", "a/**/b": zero or more folders
      }
      continue;
    }
    append_component(parts[i], out);
    if (!last) out += '/';
  }
  return out;
}

IgnoreRules::IgnoreRules(std::string_view text) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  options.set_dot_nl(true);
  set_ = std::make_unique<Compiled>(options);

  // git reads ignore files saved with a byte-order mark as if it were not there.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Trailing spaces are dropped unless escaped with a backslash.
    while (!line.empty() && line.back() == ' ') {
      if (ends_in_lone_backslash(line.substr(0, line.size() - 1))) break;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    Rule rule{false, false};
    if (line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.folder_only = true;
      line.remove_suffix(1);
    }
    // A final backslash escapes nothing, and git lets such a line match no path at all.
    if (line.empty() || ends_in_lone_backslash(line)) continue;
    std::string regex = gitignore_pattern_to_regex(line);
    if (set_->set.Add(regex, nullptr) < 0) continue;  // a line that cannot be read never matches
    rules_.push_back(rule);
  }
  if (rules_.empty() || !set_->set.Compile()) {
    rules_.clear();
    set_.reset();
  }
}

IgnoreRules::~IgnoreRules() = default;

IgnoreVerdict IgnoreRules::match(std::string_view relative, bool is_folder) const {
  if (!set_) return IgnoreVerdict::none;
  thread_local std::vector<int> hits;
  hits.clear();
  if (!set_->set.Match(relative, &hits)) return IgnoreVerdict::none;
  int best = -1;
  for (int index : hits) {
    if (index > best && (is_folder || !rules_[static_cast<size_t>(index)].folder_only))
      best = index;
  }
  if (best < 0) return IgnoreVerdict::none;
  return rules_[static_cast<size_t>(best)].negated ? IgnoreVerdict::keep : IgnoreVerdict::ignore;
}

}  // namespace qor::search
