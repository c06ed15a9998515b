#pragma once

// The framing of debug adapter messages: a "Content-Length: N" header line, any other header
// lines, an empty line, then exactly N bytes of JSON.
//
// The decoder takes the adapter's output in pieces as it arrives and hands over each whole body.
// It fails for good at the first broken frame: a header line that is not UTF-8, a header block
// without a length, output that ends inside a frame, or a frame beyond the caps (an endless
// header line or a huge announced body would otherwise grow without bound).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::dap {

inline constexpr std::size_t kDapMaxHeaderLine = 8 * 1024;
inline constexpr std::uint64_t kDapMaxBody = 64ULL * 1024 * 1024;

// One framed message as written to an adapter: "Content-Length: N\r\n\r\n" and the text.
std::string dap_frame(std::string_view json_text);

// The length a header line announces: the line must begin with exactly "Content-Length: " (the
// rest trimmed, an optional "+" allowed); nothing for any other line or an unreadable number.
// `is_length_line` tells the two apart.
std::optional<std::uint64_t> dap_header_length(std::string_view line, bool* is_length_line);

class DapFrameDecoder {
 public:
  // Takes the next bytes of output and calls `on_body(std::string&&)` for each whole body, in
  // order. False once the stream is broken (then error() says why and later bytes are ignored).
  template <class OnBody>
  bool feed(std::string_view bytes, OnBody&& on_body) {
    while (!failed()) {
      std::optional<std::string> body = next(bytes);
      if (!body) break;
      on_body(std::move(*body));
    }
    return !failed();
  }
  // The end of the output: whatever frame is open is broken. Always gives the error text.
  const std::string& finish();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // Consumes from `bytes` and gives the next whole body, or nothing when more bytes are needed
  // (or the stream broke).
  std::optional<std::string> next(std::string_view& bytes);
  void end_header_line(std::string_view line);

  bool in_body_ = false;
  std::optional<std::uint64_t> length_;
  std::string line_;
  std::string body_;
  std::string error_;
};

}  // namespace qor::dap
