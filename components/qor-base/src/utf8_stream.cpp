#include "qor/base/utf8_stream.h"

namespace qor::base {

// incomplete_utf8_tail() is in utf8.cpp, beside the sequence rules it shares.

std::string Utf8BlockDecoder::take(std::string_view block) {
  std::string bytes = std::move(pending_);
  pending_.clear();
  bytes.append(block);
  const std::size_t tail = incomplete_utf8_tail(bytes);
  pending_.assign(bytes, bytes.size() - tail, tail);
  bytes.resize(bytes.size() - tail);
  return bytes;
}

std::string Utf8BlockDecoder::flush() {
  std::string bytes = std::move(pending_);
  pending_.clear();
  return bytes;
}

}  // namespace qor::base
