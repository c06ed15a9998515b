#pragma once

// Wall-clock time as records store it: Unix milliseconds (or seconds where a format says so).
// File times are truncated to whole milliseconds everywhere, so a time read from one stat and
// compared with one read from another agree.

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;
struct timespec;

namespace qor::base {

// Milliseconds since 1970-01-01T00:00:00Z from the precise real-time clock (negative before).
int64_t unix_now_ms();

// Whole seconds since 1970-01-01T00:00:00Z; 0 when the clock is before 1970.
uint64_t unix_now_secs();

// `t` in whole milliseconds, truncated toward the earlier millisecond.
int64_t timespec_to_ms(const struct timespec& t);

// The modification time of a stat result, in whole Unix milliseconds.
int64_t modified_ms(const struct stat& st);

// The modification time of `file` (links followed), or nothing when it cannot be had.
std::optional<int64_t> file_modified_ms(const std::filesystem::path& file);

}  // namespace qor::base
