/*
 * Calls malloc_trim at two moments: directly after a large reply, and from a delayed runtime task
 * after start-up.
 */
#include "core/memory_return.h"

#include <malloc.h>

#include "core/runtime.h"

namespace qor::shell {

bool return_memory_after_reply(std::size_t bytes) {
  if (bytes < kLargeReplyBytes) return false;
  ::malloc_trim(0);
  return true;
}

void return_memory_after_startup() {
  run_after(kStartupSettle, [] { ::malloc_trim(0); });
}

}  // namespace qor::shell
