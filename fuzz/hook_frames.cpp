// An outside tool's lines on the hook socket.

#include <variant>

#include "fuzz_input.h"
#include "qor/hook/frames.h"

// Parses the whole input as one hook frame; only a result that holds a Request goes on to the
// method check, whose answer is dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto frame = qor::hook::parse_frame(qor::fuzz::as_text(data, size));
  if (auto* parsed = std::get_if<qor::hook::Frame>(&frame)) {
    if (auto* request = std::get_if<qor::hook::Request>(parsed)) {
      (void)qor::hook::method_allowed(request->method);
    }
  }
  return 0;
}
