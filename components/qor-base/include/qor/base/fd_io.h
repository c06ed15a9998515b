#pragma once

// Whole reads and writes on a descriptor (pipes, files), with EINTR handled and errors in the
// one "<message> (os error N)" form.

#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

// Writes all of `bytes` to `fd`, waiting while a pipe is full. Gives nothing on success, else the
// operating system's description ("Broken pipe (os error 32)" when a pipe's reader is gone and
// SIGPIPE is ignored, see ignore_sigpipe()).
std::optional<std::string> write_all(int fd, std::string_view bytes);

// Reads `fd` to its end. Gives the bytes, or nothing with the description through `error`.
std::optional<std::string> read_to_end(int fd, std::string* error);

}  // namespace qor::base
