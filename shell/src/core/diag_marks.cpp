/*
 * Keeps a mutex-guarded list of named marks, each stamped with the milliseconds since a start
 * instant that the first clock reading fixes.
 */
#include "core/diag_marks.h"

#include <chrono>
#include <mutex>

namespace qor::shell {
namespace {

std::mutex marks_mutex;
std::vector<DiagMark>& marks() {
  static std::vector<DiagMark> list;
  return list;
}

std::chrono::steady_clock::time_point start_instant() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

std::uint64_t boot_instant() {
  auto elapsed = std::chrono::steady_clock::now() - start_instant();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void diag_note_mark(std::string_view name) {
  // Read before locking, so waiting for the mutex does not inflate the stamp; concurrent marks may
  // therefore be stored out of time order.
  std::uint64_t ms = boot_instant();
  std::lock_guard lock(marks_mutex);
  marks().push_back({std::string(name), ms});
}

std::vector<DiagMark> diag_marks() {
  std::lock_guard lock(marks_mutex);
  return marks();
}

}  // namespace qor::shell
