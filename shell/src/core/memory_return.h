#pragma once

#include <chrono>
#include <cstddef>

namespace qor::shell {

// Replies at least this large (an opened folder's tree) leave freed memory behind in the
// allocator's arenas that it would otherwise keep for the life of the process.
inline constexpr std::size_t kLargeReplyBytes = 1024 * 1024;

// Hands freed memory back to the system once a reply of `bytes` has been freed; a no-op for
// smaller ones, which the allocator reuses anyway. Gives whether it did.
bool return_memory_after_reply(std::size_t bytes);

// The page's start-up (the first paint, then the later side's chunks and stores) frees far more
// than an idle window reuses: the decoded assets, the first answers, the web engine's own start-up
// buffers. This long after the first paint that has settled, and the freed pages go back.
inline constexpr std::chrono::milliseconds kStartupSettle{2000};

// Hands what the start-up freed back to the system, kStartupSettle after the first paint.
void return_memory_after_startup();

}  // namespace qor::shell
