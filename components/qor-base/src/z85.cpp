/*
 * Converts between bytes and Z85 text, taking every four bytes as one big-endian number written as
 * five base-85 digits. Nothing is padded: a length that is not a whole number of groups gives
 * nullopt, and empty input gives an empty string.
 */
#include "qor/base/z85.h"

#include <array>
#include <cstdint>

namespace qor::base {
namespace {

constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Inverts the alphabet at compile time; -1 marks bytes outside it, which decoding refuses.
constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 85; ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}

constexpr std::array<int8_t, 256> kValues = make_values();

}  // namespace

std::optional<std::string> z85_encode(std::string_view bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t value = 0;
    for (std::size_t j = 0; j < 4; ++j) value = (value << 8) | static_cast<uint8_t>(bytes[i + j]);
    char group[5];
    // Remainders come out lowest digit first, so the group is filled from its end.
    for (int j = 4; j >= 0; --j) {
      group[j] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::string> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    uint64_t value = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      int8_t digit = kValues[static_cast<unsigned char>(text[i + j])];
      if (digit < 0) return std::nullopt;
      value = value * 85 + static_cast<uint64_t>(digit);
    }
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, so "#####" is refused here
    // instead of losing its top bit.
    if (value > 0xffffffffu) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  }
  return out;
}

}  // namespace qor::base
