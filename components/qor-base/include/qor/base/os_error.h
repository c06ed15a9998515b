#pragma once

#include <string>
#include <string_view>

namespace qor::base {

// The text of an operating-system error number, in the one form every message uses:
// "<message> (os error N)", for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// `context` followed by ": " and os_error_text(error_number).
std::string os_error_text(std::string_view context, int error_number);

}  // namespace qor::base
