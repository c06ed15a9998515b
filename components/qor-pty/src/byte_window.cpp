/*
 * Holds the tail of a byte stream: append overwrites the oldest bytes once the ring is full, and
 * copy joins its two stretches. Nothing here locks, so callers must keep the calls apart.
 */
#include "byte_window.h"

#include <algorithm>

namespace qor::pty {

ByteWindow::ByteWindow(std::size_t capacity) : ring_(capacity) {}

void ByteWindow::append(std::string_view bytes) {
  const std::size_t capacity = ring_.size();
  if (capacity == 0) return;
  if (bytes.size() >= capacity) {
    // Only the last `capacity` bytes can survive.
    bytes.remove_prefix(bytes.size() - capacity);
    std::copy(bytes.begin(), bytes.end(), ring_.begin());
    start_ = 0;
    size_ = capacity;
    return;
  }
  // With capacity 8, start 0 and size 6, appending 5 bytes writes 2 at index 6 and 3 at index 0.
  // The total of 11 moves the start to 3.
  std::size_t at = (start_ + size_) % capacity;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t run = std::min(bytes.size() - done, capacity - at);
    std::copy_n(bytes.data() + done, run, ring_.begin() + static_cast<std::ptrdiff_t>(at));
    done += run;
    at = (at + run) % capacity;
  }
  const std::size_t total = size_ + bytes.size();
  if (total > capacity) {
    start_ = (start_ + (total - capacity)) % capacity;
    size_ = capacity;
  } else {
    size_ = total;
  }
}

std::string ByteWindow::copy() const {
  std::string out;
  out.reserve(size_);
  const std::size_t capacity = ring_.size();
  const std::size_t first = std::min(size_, capacity - start_);
  out.append(ring_.data() + start_, first);
  out.append(ring_.data(), size_ - first);
  return out;
}

}  // namespace qor::pty
