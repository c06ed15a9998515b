#pragma once

// Whole reads and writes on a descriptor (pipes, files), with EINTR handled and errors in the
// one "<message> (os error N)" form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

// Writes all of `bytes` to `fd`, waiting while a pipe is full. Gives nothing on success, else the
// operating system's description ("Broken pipe (os error 32)" when a pipe's reader is gone and
// SIGPIPE is ignored, see ignore_sigpipe()).
std::optional<std::string> write_all(int fd, std::string_view bytes);

inline constexpr std::size_t kNoReadLimit = static_cast<std::size_t>(-1);

// Reads `fd` to its end. Gives the bytes, or nothing with the description through `error`; more
// than `max_bytes` fails with too_large_text. A non-blocking descriptor with
// nothing to read yet is waited for.
std::optional<std::string> read_to_end(int fd, std::string* error,
                                       std::size_t max_bytes = kNoReadLimit);

// "The file is too large to open (<size> bytes, more than the <max_bytes> a read takes)."
std::string too_large_text(std::uint64_t size, std::size_t max_bytes);

}  // namespace qor::base
