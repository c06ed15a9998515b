/*
 * Lower-cases UTF-8 text: pure ASCII is mapped byte by byte without ICU, while other text is first
 * made well-formed and then mapped by ICU, whose failure gives back that text unmapped instead of
 * an error.
 */
#include "qor/base/text_case.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

#include "qor/base/utf8.h"

namespace qor::base {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string input = utf8_valid(text) ? std::string(text) : utf8_decode_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return input;
  // Lower-casing can grow a text (U+0130 becomes two characters); retry once with the size ICU
  // asks.
  std::string out(input.size() + 16, '\0');
  // Twenty U+0130 are 40 bytes in and 60 out (each goes from two bytes to three), so the 56 bytes
  // of room overflow on the first pass and the second fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t length =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                             static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return input;
}

}  // namespace qor::base
