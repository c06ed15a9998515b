#include "qor/search/glob.h"

#include <string>

#include "text.h"

namespace qor::search {

bool glob_match(std::string_view pattern_text, std::string_view subject_text) {
  const std::u32string pattern = code_points(pattern_text);
  const std::u32string subject = code_points(subject_text);
  // Greedy matching with one back-track point: a later "*" supersedes an earlier one, so the
  // work stays O(pattern x subject) even for patterns full of stars.
  size_t p = 0, s = 0;
  size_t star = std::u32string::npos, star_subject = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_subject = s;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == subject[s])) {
      ++p;
      ++s;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      s = ++star_subject;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace qor::search
