/*
 * Splits text into words and tests for all-digit strings by comparing bytes with ASCII ranges, so
 * the locale plays no part.
 */
#include "command_words.h"

#include <algorithm>

namespace qor::agent {
namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> command_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs one step past the last byte, so a word that touches the end of the text is pushed too.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && is_word_byte(text[at])) continue;
    if (at > start) words.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return words;
}

}  // namespace qor::agent
