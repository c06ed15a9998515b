// A project's ignore file and the names it is matched against, and the search's glob test: the
// input's part before the first NUL is the rules (or the pattern), the lines after it the paths.

#include "ignore_rules.h"

#include <string>

#include "fuzz_input.h"
#include "qor/search/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [rules_text, paths] = qor::fuzz::split_at_nul(qor::fuzz::as_text(data, size));
  qor::search::IgnoreRules rules(rules_text);
  std::string_view first_line = rules_text.substr(0, rules_text.find('\n'));
  while (true) {
    std::size_t end = paths.find('\n');
    std::string_view path = paths.substr(0, end);
    (void)rules.match(path, false);
    (void)rules.match(path, true);
    (void)qor::search::glob_match(first_line, path);
    if (end == std::string_view::npos) break;
    paths.remove_prefix(end + 1);
  }
  return 0;
}
