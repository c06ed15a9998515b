/*
 * Writes and reads messages framed by a Content-Length header. The decoder eats from the front of
 * the caller's view and gives at most one body per call, so next() is called again until it gives
 * nothing; partial lines and bodies stay in members between calls. An error ends decoding for
 * good, and finish() turns the end of input into an error text.
 */
#include "qor/dap/framing.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "qor/base/utf8.h"

namespace qor::dap {
namespace {

constexpr std::string_view kLengthPrefix = "Content-Length: ";

}  // namespace

std::string dap_frame(std::string_view json_text) {
  std::string frame;
  // 32 covers the 16-character prefix, 4 line-end characters and a length of up to 12 digits.
  frame.reserve(json_text.size() + 32);
  frame += kLengthPrefix;
  // The length counts bytes, not characters: an "é" in UTF-8 adds 2.
  frame += std::to_string(json_text.size());
  frame += "\r\n\r\n";
  frame += json_text;
  return frame;
}

std::optional<std::uint64_t> dap_header_length(std::string_view line, bool* is_length_line) {
  *is_length_line = line.size() >= kLengthPrefix.size() && line.starts_with(kLengthPrefix);
  if (!*is_length_line) return std::nullopt;
  std::string_view number = base::utf8_trim(line.substr(kLengthPrefix.size()));
  // from_chars takes no plus sign, so "+12" is read as 12 only because of this step.
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Refuses an empty number, one too big for 64 bits, and trailing text as in "12x".
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return value;
}

void DapFrameDecoder::end_header_line(std::string_view line) {
  if (!base::utf8_valid(line)) {
    error_ = "invalid header line";
    return;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (!length_) {
      error_ = "missing Content-Length";
    } else if (*length_ > kDapMaxBody) {
      error_ = "message too large";
    } else {
      // Reached only after the size check, so an announced length over the limit reserves no
      // memory.
      in_body_ = true;
      body_.reserve(static_cast<std::size_t>(*length_));
    }
    return;
  }
  bool is_length_line = false;
  std::optional<std::uint64_t> length = dap_header_length(line, &is_length_line);
  // The last length line wins, even an unreadable one: 5 followed by "x" ends as a missing
  // Content-Length.
  if (is_length_line) length_ = length;
}

std::optional<std::string> DapFrameDecoder::next(std::string_view& bytes) {
  while (!failed()) {
    if (in_body_) {
      std::size_t wanted = static_cast<std::size_t>(*length_) - body_.size();
      std::size_t take = std::min(wanted, bytes.size());
      body_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // With a length of 0 this passes at once, giving an empty body without further input.
      if (body_.size() < *length_) return std::nullopt;
      in_body_ = false;
      length_.reset();
      return std::exchange(body_, {});
    }
    std::size_t newline = bytes.find('\n');
    std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
    // The 2 leaves room for the line's own "\r\n", which is counted in take.
    if (line_.size() + take > kDapMaxHeaderLine + 2) {
      error_ = "header line too long";
      return std::nullopt;
    }
    line_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (newline == std::string_view::npos) return std::nullopt;
    std::string line = std::exchange(line_, {});
    end_header_line(line);
  }
  return std::nullopt;
}

const std::string& DapFrameDecoder::finish() {
  if (failed()) return error_;
  if (in_body_) {
    error_ = "early eof";
  } else {
    // What is left of a line counts as the last line, and the end itself as the empty line.
    if (!line_.empty()) end_header_line(std::exchange(line_, {}));
    if (!failed()) end_header_line("");
    if (!failed()) error_ = "early eof";  // a length was announced, the body never came
  }
  return error_;
}

}  // namespace qor::dap
