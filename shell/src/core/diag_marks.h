#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qor/diag/counters.h"

namespace qor::shell {

// The diagnostics clock: whole milliseconds since the process-wide start instant, which the
// first call takes (app_main makes that call before anything else). Thread-safe.
std::uint64_t boot_instant();

using DiagMark = diag::DiagMark;

// Appends {name, ms since the diagnostics start}; marks are never deduplicated. Thread-safe.
void diag_note_mark(std::string_view name);
std::vector<DiagMark> diag_marks();

}  // namespace qor::shell
