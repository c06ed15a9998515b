/*
 * Decides which project folders a query is about. Folders holding a marker file are the projects;
 * a query term that names one of them settles the scope and the caller's hint is not consulted.
 * Otherwise the hinted projects hold, unless the query's terms or its capitalised names point to
 * files elsewhere. An empty result means no scope, and context_pick_files then ranks the whole
 * scan.
 */
#include "qor/context/scope.h"

#include <algorithm>
#include <map>
#include <set>

#include "qor/base/text_case.h"
#include "qor/context/terms.h"

namespace qor::context {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view last_component(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_marker(std::string_view rel) {
  static const std::set<std::string_view> kMarkers = {
      "go.mod",        "pom.xml",        "readme.md",        "claude.md",
      "manage.py",     "cargo.toml",     "package.json",     "build.gradle",
      "composer.json", "pyproject.toml", "build.gradle.kts", "requirements.txt"};
  std::string name = base::ascii_lower(last_component(rel));
  // Solution and C# project files carry the project's own name, so they are known by their ending
  // instead of a fixed name.
  return kMarkers.contains(name) || ends_with(name, ".csproj") || ends_with(name, ".sln");
}

// Folder names that say what a folder is for, not which project it is.
bool is_role_word(std::string_view name) {
  // Compared exactly, so callers must pass a lower-case name, as context_detect_scope does.
  static const std::set<std::string_view> kRoles = {
      "docs",     "doc",      "documentation", "shared",  "common",     "tools",    "tool",
      "scripts",  "script",   "assets",        "static",  "src",        "lib",      "libs",
      "packages", "examples", "example",       "samples", "test",       "tests",    "spec",
      "specs",    "config",   "configs",       "deploy",  "deployment", "build",    "templates",
      "vendor",   "other",    "misc",          "apps",    "app",        "software", "platform",
      "web",      "frontend", "backend",       "server",  "client",     "api",      "core"};
  return kRoles.contains(name);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The hinted projects hold unless some outside file matches two distinct telling stems.
bool reaches_outside_by_terms(const ContextScan& scan, const std::vector<std::string>& terms,
                              const std::vector<std::string>& hint_roots) {
  // Only files outside the hint are gathered, and `n` is their number, so a term is judged telling
  // by how it spreads there, not over the whole workspace.
  std::vector<std::vector<std::string>> outside;
  for (const ContextFile& file : scan.files) {
    if (!path_under_any(file.rel, hint_roots)) outside.push_back(context_split_words(file.rel));
  }
  double n = static_cast<double>(outside.size());
  std::vector<const std::string*> telling;
  for (const std::string& term : terms) {
    if (is_discriminative_term(outside, n, term)) telling.push_back(&term);
  }
  for (const auto& words : outside) {
    // Started afresh for each file: both stems must meet in one path. Terms that share a stem
    // count once, so two forms of a word are not enough to leave the hint.
    std::set<std::string> stems;
    for (const std::string* term : telling) {
      if (words_match_term(words, *term)) stems.insert(term_stem(*term));
    }
    if (stems.size() >= 2) return true;
  }
  return false;
}

// A name the query mentions that only files outside the hinted projects carry.
bool reaches_outside_by_mentions(const ContextScan& scan, std::string_view query,
                                 const std::vector<std::string>& hint_roots) {
  std::vector<std::string> mentions = context_named_mentions(query);
  if (mentions.empty()) return false;
  // Both sides are recorded over all files before judging, because a match inside the hint may
  // come after one outside and cancels it.
  std::vector<bool> inside(mentions.size(), false), outside(mentions.size(), false);
  for (const ContextFile& file : scan.files) {
    std::vector<std::string> words = context_split_words(file.rel);
    bool under = path_under_any(file.rel, hint_roots);
    for (std::size_t m = 0; m < mentions.size(); ++m) {
      if (words_match_term(words, mentions[m])) (under ? inside : outside)[m] = true;
    }
  }
  for (std::size_t m = 0; m < mentions.size(); ++m) {
    // A name found nowhere proves nothing and leaves the hint in force.
    if (outside[m] && !inside[m]) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> context_project_roots(const ContextScan& scan) {
  std::vector<std::string> roots;
  for (const ScanEntry& entry : scan.entries) {
    if (entry.is_dir || !is_marker(entry.rel)) continue;
    std::string_view parent = parent_folder(entry.rel);
    // A marker at the top of the workspace has no parent folder; counting it would make the whole
    // workspace one project and swallow the rest.
    if (!parent.empty()) roots.emplace_back(parent);
  }
  std::sort(roots.begin(), roots.end());
  // std::unique removes only neighbouring repeats, hence the sort before it. A folder with both
  // go.mod and readme.md appears twice until here.
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<std::string> top;
  for (const std::string& root : roots) {
    // Keeps outermost projects only: of "svc" and "svc/web", just "svc" stays. `roots` contains
    // `root` itself, so this relies on path_under_any being false for the folder itself.
    if (!path_under_any(root, roots)) top.push_back(root);
  }
  return top;
}

ContextScope context_detect_scope(const ContextScan& scan, const std::vector<std::string>& terms,
                                  std::string_view query, const std::vector<std::string>& hint) {
  std::vector<std::string> roots = context_project_roots(scan);
  ContextScope result;
  for (const std::string& term : terms) {
    // Short terms would name a project too easily by chance.
    if (term.size() < 4) continue;
    for (const std::string& root : roots) {
      std::string folder = base::ascii_lower(last_component(root));
      // A query that says "tests" or "api" rarely means the project whose folder happens to be
      // called that.
      if (is_role_word(folder)) continue;
      if (folder != base::ascii_lower(term) &&
          context_normalize(folder) != context_normalize(term)) {
        continue;
      }
      // One term can name several projects, as with a/shop and b/shop, and all are kept. The term
      // is noted so that context_pick_files can leave it out when ranking inside the scope.
      if (!contains(result.scope, root)) result.scope.push_back(root);
      if (!contains(result.naming_terms, term)) result.naming_terms.push_back(term);
    }
  }
  if (!result.scope.empty()) return result;

  std::vector<std::string> hint_roots;
  for (const std::string& item : hint) {
    // A hint counts only if it equals a project root exactly; an unknown or nested folder is
    // ignored.
    if (contains(roots, item) && !contains(hint_roots, item)) hint_roots.push_back(item);
  }
  if (hint_roots.empty()) return {};
  if (!terms.empty() && reaches_outside_by_terms(scan, terms, hint_roots)) return {};
  if (reaches_outside_by_mentions(scan, query, hint_roots)) return {};
  // naming_terms stays empty here, as no term named a project.
  result.scope = std::move(hint_roots);
  return result;
}

// Finds words written like names and returns them lower-case, without repeats, in order of
// appearance. A word counts if its letters are all capitals, if a capital stands after its first
// character, or if it starts with one away from the start of a sentence. "Fix the Billing page in
// OrderApi" gives "billing" and "orderapi", stop words aside; "Fix" is skipped because a first
// word is capitalised anyway.
std::vector<std::string> context_named_mentions(std::string_view query) {
  auto is_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto is_letter = [&](char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); };
  std::vector<std::string> mentions;
  bool sentence_start = true;
  std::size_t i = 0;
  while (i < query.size()) {
    char c = query[i];
    if (!is_alnum(c)) {
      if (c == '.' || c == '!' || c == '?' || c == '\n') sentence_start = true;
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < query.size() && is_alnum(query[i])) ++i;
    std::string_view word = query.substr(start, i - start);
    bool starts_sentence = sentence_start;
    // Cleared before the tests below, so even a word that is then dropped uses up the sentence
    // start: in "A Billing page", "Billing" counts.
    sentence_start = false;
    std::size_t letters = 0, capitals = 0;
    bool capital_inside = false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (!is_letter(word[k])) continue;
      ++letters;
      if (is_upper(word[k])) {
        ++capitals;
        if (k > 0) capital_inside = true;
      }
    }
    // Digits are not letters, so "S3" has one letter and is dropped, while "HTTP2" has four, all
    // capitals, and counts.
    if (letters < 2) continue;
    bool counts = capitals == letters || capital_inside || (is_upper(word[0]) && !starts_sentence);
    if (!counts) continue;
    std::string lower = base::ascii_lower(word);
    if (is_stop_word(lower) || contains(mentions, lower)) continue;
    mentions.push_back(std::move(lower));
  }
  return mentions;
}

}  // namespace qor::context
