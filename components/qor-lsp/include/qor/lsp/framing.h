#pragma once

// The Content-Length frames of the Language Server Protocol, in both directions.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qor::lsp {

// A header line (with its line end) longer than this, or a body announced longer than
// kMaxFrameBody, stops the reader: an endless line or a length of gigabytes is a broken server,
// not a message to wait for.
inline constexpr std::size_t kMaxHeaderLine = 8 * 1024;
inline constexpr std::size_t kMaxFrameBody = 64 * 1024 * 1024;

// One frame: "Content-Length: N\r\n\r\n" and the compact JSON body (members in key order).
std::string lsp_frame(const nlohmann::json& message);

// Takes a server's output apart into messages. Feed it the bytes as they come; take messages
// until it wants more. Once it has stopped (a frame it cannot read) it stays stopped.
//
// Header lines end at a line feed (a carriage return before it is optional) and must be UTF-8;
// "Content-Length: " in exactly that form gives the length (white space around the number and a
// leading "+" allowed; a later one wins; an unreadable number is 0); other lines are ignored. A
// missing or zero length, a body that is not one JSON value, or a cap passed stops it.
class FrameReader {
 public:
  enum class Step { need_more, message, stopped };

  void feed(std::string_view bytes);
  // The next message into `message`, or need_more, or stopped.
  Step next(nlohmann::json* message);
  bool stopped() const { return stopped_; }

 private:
  Step stop();

  std::string buffer_;
  std::size_t pos_ = 0;
  bool in_body_ = false;
  std::size_t body_length_ = 0;
  bool stopped_ = false;
};

}  // namespace qor::lsp
