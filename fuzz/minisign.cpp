// An update server's signature and a configured key, as the updater parses them.

#include "qor/diag/minisign.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qor::fuzz::as_text(data, size);
  (void)qor::diag::parse_minisign_key(text);
  if (auto signature = qor::diag::parse_minisign_signature(text)) {
    (void)qor::diag::signed_version(signature->trusted_comment);
  }
  (void)qor::diag::signed_version(text);
  return 0;
}
