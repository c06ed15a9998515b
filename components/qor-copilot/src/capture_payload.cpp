/*
 * Decodes base64 image data sent by the page and words the refusal when a byte is not base64.
 */
#include "qor/copilot/capture_payload.h"

namespace qor::copilot {

namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// "=" is skipped like white space, so padding is neither required nor counted.
bool skipped(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=';
}

}  // namespace

PayloadDecode decode_page_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned bits = 0;
  int count = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (skipped(c)) continue;
    int value = symbol_value(c);
    if (value < 0) return PayloadDecode{std::nullopt, c};
    // Six bits come in per symbol and a byte goes out once eight are held: "TWE=" gives "M" after
    // W with 4 bits left, then "a" after E with 2 left, which are dropped.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return PayloadDecode{std::move(out), 0};
}

std::string payload_not_base64_text(unsigned char byte) {
  return "the image payload is not base64 (byte " + std::to_string(byte) + ")";
}

}  // namespace qor::copilot
