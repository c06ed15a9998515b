#pragma once

#include <cstddef>

namespace qor::shell {

// Replies at least this large (an opened folder's tree) leave freed memory behind in the
// allocator's arenas that it would otherwise keep for the life of the process.
inline constexpr std::size_t kLargeReplyBytes = 1024 * 1024;

// Hands freed memory back to the system once a reply of `bytes` has been freed; a no-op for
// smaller ones, which the allocator reuses anyway. Gives whether it did.
bool return_memory_after_reply(std::size_t bytes);

}  // namespace qor::shell
