// A relay's texts and a phone's frames: the wire envelope (copied and in place), the inner
// message, and a frame opened with a fixed key; a text that decodes is encoded and decoded again
// to the same kind.

#include <string>

#include "fuzz_input.h"
#include "qor/companion/frames.h"
#include "qor/companion/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qor::fuzz::as_text(data, size);
  auto wire = qor::companion::wire_decode(text);
  if (wire) {
    auto again = qor::companion::wire_decode(qor::companion::wire_encode(*wire));
    if (!again || again->index() != wire->index()) __builtin_trap();
    if (auto* envelope = std::get_if<qor::companion::Envelope>(&*wire)) {
      const std::string key(32, '\x5a');
      std::string plain;
      if (!qor::companion::open_with_key(key, *envelope, plain)) {
        (void)qor::companion::message_decode(plain);
      }
    }
  }
  std::string_view ct;
  (void)qor::companion::wire_decode_in_place(text, ct);
  auto message = qor::companion::message_decode(text);
  if (message) (void)qor::companion::message_encode(*message);
  return 0;
}
