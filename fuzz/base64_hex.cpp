// Base64, hex and Z85 as the companion, the settings and the stores decode them: every decoder on
// any text, and every encoding read back to the bytes it was made from.

#include <string>

#include "fuzz_input.h"
#include "qor/base/base64.h"
#include "qor/base/hex.h"
#include "qor/base/z85.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qor::fuzz::as_text(data, size);
  auto decoded = qor::base::base64_decode(text);
  auto sized = qor::base::base64_decoded_size(text);
  if (decoded && (!sized || *sized != decoded->size())) __builtin_trap();
  (void)qor::base::hex_decode(text);
  (void)qor::base::z85_decode(text);

  if (qor::base::base64_decode(qor::base::base64_encode(text)) != std::string(text))
    __builtin_trap();
  if (qor::base::hex_decode(qor::base::hex_lower(text)) != std::string(text)) __builtin_trap();
  if (auto z85 = qor::base::z85_encode(text)) {
    if (qor::base::z85_decode(*z85) != std::string(text)) __builtin_trap();
  }
  return 0;
}
