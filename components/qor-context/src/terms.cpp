/*
 * Turns free text and file names into lower-case words that can be compared, and holds the small
 * matching rules built on them. A query goes through context_query_terms, which cuts out words,
 * splits compound ones with context_split_words and passes the results to context_keep_term for
 * filtering. The match functions then compare such terms with word lists split beforehand, and two
 * path helpers work on "/"-separated relative paths. Nothing here keeps state, and character
 * classes are plain ASCII.
 */
#include "qor/context/terms.h"

#include <algorithm>
#include <array>

#include "qor/base/text_case.h"

namespace qor::context {
namespace {

// Compares ASCII ranges directly, so the locale has no say and the bytes of a multi-byte UTF-8
// character count as separators.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_term_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }
// "+" may be part of a term but is not trimmed, so "c++" keeps its three characters and passes the
// length check, while "end." becomes "end".
bool is_trimmed(char c) { return c == '-' || c == '.' || c == '_'; }

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Entries must be lower case, since the lookup is exact and candidates arrive lowered. The array
// size must follow the list: a size set too large would leave empty entries that match an empty
// word.
constexpr std::array<std::string_view, 86> kStopWords = {
    "the",      "and",      "what",  "can",       "you",      "your",      "tell",      "about",
    "this",     "that",     "these", "those",     "folder",   "dir",       "directory", "project",
    "projects", "does",     "doing", "how",       "why",      "when",      "where",     "which",
    "who",      "file",     "files", "code",      "with",     "from",      "for",       "are",
    "was",      "were",     "its",   "have",      "has",      "show",      "give",      "list",
    "explain",  "describe", "into",  "out",       "app",      "apps",      "using",     "use",
    "used",     "get",      "all",   "any",       "some",     "main",      "here",      "there",
    "they",     "them",     "his",   "her",       "our",      "one",       "two",       "work",
    "works",    "working",  "like",  "want",      "need",     "make",      "made",      "run",
    "runs",     "look",     "see",   "know",      "thing",    "things",    "way",       "ways",
    "part",     "parts",    "stuff", "something", "anything", "everything"};

}  // namespace

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

// The length test comes first, so candidate[0] is never read from an empty string. The set drops
// duplicates while the vector keeps the order of first appearance.
void context_keep_term(const std::string& candidate, std::vector<std::string>& terms,
                       std::set<std::string>& seen) {
  if (candidate.size() < 3 || !is_alnum(candidate[0]) || is_stop_word(candidate)) return;
  if (!seen.insert(candidate).second) return;
  terms.push_back(candidate);
}

// "Fix the PaymentGateway-v2." gives "fix", "paymentgateway-v2", "payment" and "gateway": "the" is
// a stop word, the final dot is trimmed, and the piece "v2" is too short.
std::vector<std::string> context_query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::set<std::string> seen;
  std::size_t i = 0;
  while (i < query.size()) {
    if (!is_term_char(query[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < query.size() && is_term_char(query[i])) ++i;
    std::string_view word = query.substr(start, i - start);
    while (!word.empty() && is_trimmed(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_trimmed(word.back())) word.remove_suffix(1);
    if (word.empty()) continue;
    context_keep_term(base::ascii_lower(word), terms, seen);
    std::vector<std::string> pieces = context_split_words(word);
    if (pieces.size() >= 2) {
      for (const std::string& piece : pieces) context_keep_term(piece, terms, seen);
    }
  }
  return terms;
}

// Breaks at characters that are not alphanumeric and before a capital that follows a lower-case
// letter or digit. Runs of capitals stay together, so "HTTPServer2Go" gives "httpserver2" and
// "go".
std::vector<std::string> context_split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  char previous = '\0';
  for (char c : text) {
    if (!is_alnum(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // built in it.
      current.clear();
      previous = '\0';
      continue;
    }
    if (is_upper(c) && is_lower_or_digit(previous) && !current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    current.push_back(base::ascii_lower(c));
    previous = c;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string context_normalize(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_alnum(c)) out.push_back(base::ascii_lower(c));
  }
  return out;
}

// Strips common English endings by length and suffix; the result is a key for comparing and need
// not be a word. "queries" gives "query", "parsing" and "parsed" both give "pars", "matches" gives
// "match". Below five characters nothing changes, and at five only a single final "s" goes:
// "files" gives "file" but "class" stays.
std::string term_stem(std::string_view raw) {
  std::string term = base::ascii_lower(raw);
  std::size_t n = term.size();
  auto drop = [&](std::size_t count) { return term.substr(0, n - count); };
  if (n < 5) return term;
  if (n == 5) return ends_with(term, "s") && !ends_with(term, "ss") ? drop(1) : term;
  if (ends_with(term, "ies")) return drop(3) + "y";
  if (n >= 7 && ends_with(term, "ing")) return drop(3);
  if (ends_with(term, "ed")) return drop(2);
  if (ends_with(term, "ses") || ends_with(term, "xes") || ends_with(term, "ches") ||
      ends_with(term, "shes")) {
    return drop(2);
  }
  if (ends_with(term, "s") && !ends_with(term, "ss")) return drop(1);
  return term;
}

// Exact comparison, so words and term must already share the same case. Only terms of five or more
// characters also match as a prefix: "login" matches "logins", but "test" does not match
// "testing".
bool words_match_term(const std::vector<std::string>& words, std::string_view term) {
  bool prefix_counts = term.size() > 4;
  for (const std::string& word : words) {
    if (word == term) return true;
    if (prefix_counts && word.size() > term.size() && word.compare(0, term.size(), term) == 0) {
      return true;
    }
  }
  return false;
}

// A term must match at least one list and not too many. The ceiling is 2% of n but never under 40:
// n = 1000 allows 40 matches, n = 5000 allows 100.
bool is_discriminative_term(const std::vector<std::vector<std::string>>& word_lists, double n,
                            std::string_view term) {
  std::size_t df = 0;
  for (const auto& words : word_lists) {
    if (words_match_term(words, term)) ++df;
  }
  return df >= 1 && static_cast<double>(df) <= std::max(0.02 * n, 40.0);
}

// The result is a view into rel and must not outlive it. "a/b/c" gives "a/b"; a name without a
// slash gives an empty view.
std::string_view parent_folder(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// The slash test keeps "src" from covering "src2/a.txt", and the strict size test both excludes
// the folder itself and keeps the index within the path.
bool path_under_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace qor::context
