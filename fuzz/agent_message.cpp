// The agent protocol's lines, as the host reads an agent's output and the adapter reads the
// host's, and the agents file.

#include "fuzz_input.h"
#include "internal.h"
#include "qor/agent/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qor::fuzz::as_text(data, size);
  auto message = qor::agent::message_from_line(text);
  if (message && *message) {
    // A message read is written back as a line that reads the same.
    std::string line = qor::agent::message_to_line(**message);
    auto again = qor::agent::message_from_line(line);
    if (!again || !*again) __builtin_trap();
  }
  (void)qor::osprine_adapter::parse_incoming(text);
  (void)qor::agent::agents_file_from_str(text);
  return 0;
}
