#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::base {

// The number of bytes at the end of `bytes` that start a UTF-8 character whose remaining bytes
// have not arrived yet (0 to 3). Only a prefix that can still become a well-formed character
// counts; anything already ill-formed is left for the lossy decoder.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Turns a byte stream that arrives in blocks into text without breaking a character whose bytes
// straddle two blocks: the unfinished end of one block is held back and put in front of the next.
class Utf8BlockDecoder {
 public:
  // The complete part of `pending + block`, as raw bytes; the unfinished tail stays pending.
  std::string take(std::string_view block);
  // Whatever is still pending (the stream has ended: it is decoded as it stands).
  std::string flush();

 private:
  std::string pending_;
};

}  // namespace qor::base
