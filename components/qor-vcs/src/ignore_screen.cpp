/*
 * Sorts the lines of an ignore file into kinds of pattern and tests paths against them, erring
 * towards a match. parse cleans each line and hands it to add, which picks the cheapest form that
 * can hold it: exact name, suffix, name glob or path glob. may_match tries them in that order, and
 * may_be_ignored repeats the test for each scope outwards until one matches.
 */
#include "ignore_screen.h"

#include <fnmatch.h>

#include <cctype>

namespace qor::vcs {
namespace {

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

// fnmatch reads "[!" as a negated set; git reads "[^" so too.
std::string bracket_negation_as_bang(std::string text) {
  for (std::size_t at = text.find("[^"); at != std::string::npos; at = text.find("[^", at + 2)) {
    text[at + 1] = '!';
  }
  return text;
}

// fnmatch without FNM_PATHNAME lets "*" cross slashes but has no "**" that matches no folder at
// all, so "a/**/b" becomes "a*b", "**/x" becomes "*x" and any other "**" one star.
std::string loosen_double_stars(std::string_view pattern) {
  std::string out;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern.substr(at, 4) == "/**/") {
      out += '*';
      at += 4;
    } else if (at == 0 && pattern.substr(0, 3) == "**/") {
      out += '*';
      at += 3;
    } else if (pattern.substr(at, 2) == "**") {
      out += '*';
      at += 2;
    } else {
      out += pattern[at++];
    }
  }
  return out;
}

bool glob_matches(const std::string& glob, const std::string& text) {
  // With no flags, "*" matches slashes and a leading dot too, so "*" covers ".env".
  return ::fnmatch(glob.c_str(), text.c_str(), 0) == 0;
}

}  // namespace

IgnorePatterns IgnorePatterns::parse(std::string_view text) {
  IgnorePatterns patterns;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // An escaped character (a kept trailing space, a literal "#" or "!") is rare enough that the
    // screen does not model it.
    if (line.find('\\') != std::string_view::npos) return everything();
    // This also drops the carriage return of a file with CRLF line ends, which would otherwise
    // become part of the pattern.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '!') line.remove_prefix(1);
    std::string_view trimmed = line;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) {
      trimmed.remove_prefix(1);
    }
    patterns.add(std::string(line));
    // Leading blanks may belong to the name, so a line that starts with them is added both with
    // and without them.
    if (trimmed.size() != line.size()) patterns.add(std::string(trimmed));
  }
  return patterns;
}

IgnorePatterns IgnorePatterns::everything() {
  IgnorePatterns patterns;
  patterns.everything_ = true;
  return patterns;
}

void IgnorePatterns::add(std::string pattern) {
  while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  bool anchored = !pattern.empty() && pattern.front() == '/';
  while (!pattern.empty() && pattern.front() == '/') pattern.erase(0, 1);
  // Nothing but slashes was left, as from "/" or a lone "!", so the whole set gives up and matches
  // everything.
  if (pattern.empty()) {
    everything_ = true;
    return;
  }
  // An anchored pattern goes here even without an inner slash: "/build" must be compared with the
  // whole relative path, while names_ would match "build" at any depth.
  if (anchored || pattern.find('/') != std::string::npos) {
    // An unanchored slashed pattern is tried at every depth, as a star in front allows.
    std::string glob = loosen_double_stars(bracket_negation_as_bang(pattern));
    path_globs_.push_back(anchored ? glob : "*" + glob);
  } else if (!has_wildcard(pattern)) {
    names_.insert(std::move(pattern));
  } else if (pattern.front() == '*' && !has_wildcard(std::string_view(pattern).substr(1))) {
    // A lone "*" lands here as an empty suffix, which each name ends with, so it matches
    // everything as it should.
    suffixes_.push_back(pattern.substr(1));
  } else {
    name_globs_.push_back(bracket_negation_as_bang(std::move(pattern)));
  }
}

bool IgnorePatterns::empty() const {
  return !everything_ && names_.empty() && suffixes_.empty() && name_globs_.empty() &&
         path_globs_.empty();
}

// Tests the entry itself, not the folders above it: the pattern "build/" matches "build", but not
// "build/x", whose name is "x".
bool IgnorePatterns::may_match(std::string_view relative, std::string_view name) const {
  if (everything_) return true;
  if (!names_.empty() && names_.contains(std::string(name))) return true;
  for (const std::string& suffix : suffixes_) {
    if (name.ends_with(suffix)) return true;
  }
  if (!name_globs_.empty()) {
    std::string text(name);
    for (const std::string& glob : name_globs_) {
      if (glob_matches(glob, text)) return true;
    }
  }
  if (!path_globs_.empty()) {
    std::string text(relative);
    for (const std::string& glob : path_globs_) {
      if (glob_matches(glob, text)) return true;
    }
  }
  return false;
}

bool may_be_ignored(const IgnoreScope* scope, std::string_view path, std::string_view name) {
  for (; scope != nullptr; scope = scope->outer.get()) {
    // `path` must lie below the scope's folder, which is not checked here. For folder "src",
    // "src/a/b.c" becomes "a/b.c"; the 1 skips the slash, and a path equal to the folder would
    // make substr throw.
    std::string_view relative =
        scope->folder.empty() ? path : path.substr(scope->folder.size() + 1);
    if (scope->patterns.may_match(relative, name)) return true;
  }
  return false;
}

}  // namespace qor::vcs
