#pragma once

#include <string_view>

namespace qor::search {

// The wildcard test of the include and exclude patterns: true when `pattern` matches the whole of
// `subject`, both taken as sequences of code points. "*" matches any run of characters (the empty
// run, "/" and "\" included), "?" exactly one character, every other character only itself, case
// included. There is no escape character and no character class.
bool glob_match(std::string_view pattern, std::string_view subject);

}  // namespace qor::search
