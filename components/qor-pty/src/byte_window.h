#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor::pty {

// The most recent `capacity` bytes of a stream, oldest first: a ring, so keeping a long-running
// terminal's scrollback costs one fixed allocation however much it prints.
class ByteWindow {
 public:
  explicit ByteWindow(std::size_t capacity);

  void append(std::string_view bytes);
  // The retained bytes in stream order.
  std::string copy() const;
  std::size_t size() const { return size_; }

 private:
  std::vector<char> ring_;
  std::size_t start_ = 0;  // index of the oldest retained byte
  std::size_t size_ = 0;
};

}  // namespace qor::pty
