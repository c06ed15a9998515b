#include "core/memory_return.h"

#include <malloc.h>

namespace qor::shell {

bool return_memory_after_reply(std::size_t bytes) {
  if (bytes < kLargeReplyBytes) return false;
  ::malloc_trim(0);
  return true;
}

}  // namespace qor::shell
