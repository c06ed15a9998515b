#pragma once

// Bytes handed over by the pane's page as Base64 text inside a script result. The page's own
// encoders wrap lines and pad, and a payload cut short still holds everything before the cut, so
// this reading is looser than qor::base::base64_decode: white space and "=" are skipped wherever
// they stand, and bits left over at the end are dropped.

#include <optional>
#include <string>
#include <string_view>

namespace qor::copilot {

struct PayloadDecode {
  std::optional<std::string> bytes;  // nothing when a byte outside the alphabet was met
  unsigned char bad_byte = 0;        // that byte
};

PayloadDecode decode_page_base64(std::string_view text);

// "the image payload is not base64 (byte N)".
std::string payload_not_base64_text(unsigned char byte);

}  // namespace qor::copilot
