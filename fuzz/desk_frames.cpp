// Another window's lines on a desk link: the hello a host checks, the welcome a joining window
// checks, and every frame reader after it.

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "qor/desk/frames.h"
#include "qor/desk/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line = qor::fuzz::as_text(data, size);
  constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
  qor::desk::SeenNonces seen;
  (void)qor::desk::accept_hello(line, kSecret, seen);
  (void)qor::desk::check_welcome(line, kSecret, "00112233445566778899aabbccddeeff");
  std::optional<nlohmann::json> frame = qor::desk::parse_frame(line);
  if (!frame) return 0;
  (void)qor::desk::read_call(*frame);
  (void)qor::desk::read_event(*frame);
  (void)qor::desk::read_respond(*frame);
  (void)qor::desk::read_push(*frame);
  (void)qor::desk::read_info(*frame, "main");
  return 0;
}
