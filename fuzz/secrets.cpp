// Any text the mirror is about to copy, through the secret scan.

#include "qor/mirror/secrets.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qor::fuzz::as_text(data, size);
  (void)qor::mirror::mirror_scan_secrets(text);
  (void)qor::mirror::mirror_secret_named_path(text);
  return 0;
}
