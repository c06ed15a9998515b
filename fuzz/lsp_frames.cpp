// A language server's output, fed to the frame reader in two pieces split where the first byte
// says.

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "qor/lsp/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = qor::fuzz::as_text(data + 1, size - 1);
  std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  qor::lsp::FrameReader reader;
  nlohmann::json message;
  for (std::string_view piece : {text.substr(0, cut), text.substr(cut)}) {
    reader.feed(piece);
    while (reader.next(&message) == qor::lsp::FrameReader::Step::message) {
      // What the reader gives is written again as a frame, as the bridge passes messages on.
      (void)qor::lsp::lsp_frame(message);
    }
  }
  return 0;
}
