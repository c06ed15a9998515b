/*
 * Turns timespec values from the wall clock and from file status into Unix time.
 */
#include "qor/base/time.h"

#include <sys/stat.h>
#include <time.h>

namespace qor::base {

int64_t timespec_to_ms(const struct timespec& t) {
  // tv_nsec is never negative, so this floors for times before 1970 as well.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

int64_t unix_now_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return timespec_to_ms(now);
}

uint64_t unix_now_secs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // A clock before 1970 gives 0; casting -1 to unsigned would give a huge number.
  return now.tv_sec < 0 ? 0 : static_cast<uint64_t>(now.tv_sec);
}

int64_t modified_ms(const struct stat& st) { return timespec_to_ms(st.st_mtim); }

// stat follows symbolic links, so a link gives its target's time and a dangling one nullopt.
std::optional<int64_t> file_modified_ms(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return std::nullopt;
  return modified_ms(st);
}

}  // namespace qor::base
