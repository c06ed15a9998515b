/*
 * Handles the text side of the DBGp protocol that Xdebug speaks. Incoming bytes go through the
 * decoder, which cuts them into whole messages by their length prefix and keeps an unfinished rest
 * for the next call. Outgoing commands are built as one line closed by a NUL, with quoting for
 * argument values and base64 for data. Paths are turned into file URIs and back.
 */
#include "qor/phpdebug/dbgp.h"

#include <charconv>

#include "qor/base/base64.h"
#include "qor/base/hex.h"

namespace qor::phpdebug {

// A missing attribute reads as an empty string; the static object keeps the returned reference
// valid.
const std::string& XmlElement::attribute(const std::string& key) const {
  static const std::string none;
  auto found = attributes.find(key);
  return found == attributes.end() ? none : found->second;
}

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const XmlElement& element : children) {
    if (element.name == child_name) return &element;
  }
  return nullptr;
}

// Messages completed before a bad one stay in messages even when the result is false, and after an
// error later calls take nothing. For "5", NUL, "hello", NUL: nul is 1, the body starts at 2, the
// closing NUL is at 7 and start moves to 8.
bool DbgpDecoder::feed(std::string_view bytes, std::vector<std::string>& messages) {
  if (failed()) return false;
  buffer_.append(bytes);
  std::size_t start = 0;
  while (true) {
    std::size_t nul = buffer_.find('\0', start);
    if (nul == std::string::npos) {
      // A length of more than 20 digits is no length.
      if (buffer_.size() - start > 20) error_ = "Xdebug sent a message without a length";
      break;
    }
    std::string_view digits(buffer_.data() + start, nul - start);
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      error_ = "Xdebug sent a message without a length";
      break;
    }
    // Checked before waiting for the body, so the rest of an oversized one is not awaited and
    // length + 1 cannot wrap.
    if (length > kDbgpMaxMessage) {
      error_ = "Xdebug sent a message larger than 64 MiB";
      break;
    }
    // The text and its closing NUL.
    if (buffer_.size() - (nul + 1) < length + 1) break;
    if (buffer_[nul + 1 + length] != '\0') {
      error_ = "Xdebug sent a message that does not end where its length says";
      break;
    }
    messages.emplace_back(buffer_.substr(nul + 1, length));
    start = nul + 1 + length + 1;
  }
  buffer_.erase(0, start);
  if (failed()) buffer_.clear();
  return !failed();
}

std::string dbgp_command(std::string_view name, int transaction_id, std::string_view args,
                         std::optional<std::string_view> data) {
  std::string line(name);
  line += " -i ";
  line += std::to_string(transaction_id);
  if (!args.empty()) {
    line += ' ';
    line += args;
  }
  if (data) {
    line += " -- ";
    line += base::base64_encode(*data);
  }
  line += '\0';
  return line;
}

std::string dbgp_quote(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    // A NUL would end the command line early.
    if (c == '\0') continue;
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string dbgp_file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (unreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string dbgp_path_of_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return std::string(uri);
  std::string_view rest = uri.substr(kScheme.size());
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      if (auto byte = base::hex_decode(rest.substr(i + 1, 2))) {
        path += *byte;
        i += 2;
        continue;
      }
    }
    path += rest[i];
  }
  return path;
}

}  // namespace qor::phpdebug
