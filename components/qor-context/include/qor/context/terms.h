#pragma once

// The request is matched against file paths only. These helpers turn it into search terms and
// define how a path's words match a term; everything works on ASCII letters and digits.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qor::context {

// Lower-case search terms in order of first appearance, each once.
std::vector<std::string> context_query_terms(std::string_view query);

// Appends `candidate` to `terms` (and `seen`) when it is at least 3 bytes, begins with an ASCII
// letter or digit, is no stop word and is not in `seen` yet.
void context_keep_term(const std::string& candidate, std::vector<std::string>& terms,
                       std::set<std::string>& seen);

bool is_stop_word(std::string_view word);

// Lower-case words of a path: runs of ASCII letters and digits, also cut before a capital that
// follows a lower-case letter or a digit ("src/UploadLimits.ts" -> src, upload, limits, ts).
std::vector<std::string> context_split_words(std::string_view text);

// The ASCII letters and digits of `text`, lower-cased ("My-App_2" -> "myapp2").
std::string context_normalize(std::string_view text);

// A light suffix stemmer so that related terms (upload, uploads) count once.
std::string term_stem(std::string_view term);

// A word equals the term, or the term is longer than 4 bytes and a word begins with it.
bool words_match_term(const std::vector<std::string>& words, std::string_view term);

// The term matches at least one and at most max(0.02 * n, 40) of the word lists.
bool is_discriminative_term(const std::vector<std::vector<std::string>>& word_lists, double n,
                            std::string_view term);

// The part of rel before its last "/" ("" for a file at the root).
std::string_view parent_folder(std::string_view rel);

// `path` lies strictly below one of `folders`.
bool path_under_any(std::string_view path, const std::vector<std::string>& folders);

}  // namespace qor::context
