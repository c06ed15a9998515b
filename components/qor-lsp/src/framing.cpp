/*
 * Writes and reads JSON messages prefixed with their byte length. On the reading side feed() only
 * appends bytes, while next() parses them, moving pos_ through the buffer and using in_body_ to
 * switch between header lines and body. A partial frame leaves that state in place, so the next
 * call resumes there. Unreadable input goes through stop(), after which feed() ignores bytes and
 * next() reports stopped.
 */
#include "qor/lsp/framing.h"

#include <charconv>

#include "qor/base/json_parse.h"
#include "qor/base/utf8.h"

namespace qor::lsp {
namespace {

constexpr std::string_view kLengthHeader = "Content-Length: ";

std::string_view trim(std::string_view text) {
  auto white = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

// The announced length; 0 when it is no unsigned decimal number or does not fit.
std::size_t parse_length(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::size_t value = 0;
  // For an unsigned type from_chars accepts no minus sign, so "-5" is an error, while "12x" parses
  // but ends early; both give 0.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::string lsp_frame(const nlohmann::json& message) {
  std::string body = message.dump();
  std::string frame;
  frame.reserve(body.size() + 32);
  frame += kLengthHeader;
  frame += std::to_string(body.size());
  frame += "\r\n\r\n";
  frame += body;
  return frame;
}

void FrameReader::feed(std::string_view bytes) {
  if (stopped_) return;
  // Drop what has been read before it grows: the buffer holds at most one unread frame and a bit.
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    // Erasing only once about half has been read keeps the bytes moved in proportion to those
    // dropped: with 100 held, it waits until pos_ reaches 50.
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

FrameReader::Step FrameReader::stop() {
  stopped_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  pos_ = 0;
  return Step::stopped;
}

FrameReader::Step FrameReader::next(nlohmann::json* message) {
  if (stopped_) return Step::stopped;
  while (!in_body_) {
    std::size_t end = buffer_.find('\n', pos_);
    if (end == std::string::npos) {
      if (buffer_.size() - pos_ > kMaxHeaderLine) return stop();
      return Step::need_more;
    }
    std::string_view line(buffer_.data() + pos_, end + 1 - pos_);
    if (line.size() > kMaxHeaderLine || !base::utf8_valid(line)) return stop();
    pos_ = end + 1;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (body_length_ == 0 || body_length_ > kMaxFrameBody) return stop();
      in_body_ = true;
      break;
    }
    if (line.starts_with(kLengthHeader))
      body_length_ = parse_length(line.substr(kLengthHeader.size()));
  }
  if (buffer_.size() - pos_ < body_length_) {
    buffer_.reserve(pos_ + body_length_);
    return Step::need_more;
  }
  std::string_view body(buffer_.data() + pos_, body_length_);
  nlohmann::json value = base::parse_json_nested_within(body);
  if (value.is_discarded()) return stop();
  pos_ += body_length_;
  in_body_ = false;
  // Without this reset a following frame that lacks a length header would reuse the old length
  // instead of stopping.
  body_length_ = 0;
  *message = std::move(value);
  return Step::message;
}

}  // namespace qor::lsp
