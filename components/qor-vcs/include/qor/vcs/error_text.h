#pragma once

#include <string>

namespace qor::vcs {

// The sentence a failed libgit2 call becomes: the library's last message of this thread ("an
// unknown git error occurred" when it recorded none), then "; class=Name (N)" for a known error
// class and "; code=Name (N)" for a known code. `code` is the failing call's return value. The
// library's record is cleared afterwards, so call this on the thread that made the call, right
// after it.
std::string git_error_text(int code);

// The suffix parts alone, for a class and a code (empty when the number has no name).
std::string git_error_class_suffix(int klass);
std::string git_error_code_suffix(int code);

// The text for a NUL byte in a text handed to the library.
inline constexpr const char* kNulByteText =
    "data contained a nul byte that could not be represented as a string";

}  // namespace qor::vcs
