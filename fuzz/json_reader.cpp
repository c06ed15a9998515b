// The JSON reader on any text, and the bounded parse other programs' output goes through. Only the
// reader's own failures are expected: any other exception escapes and is a finding. A text the
// reader takes, written back and read again, is the same value.

#include "qor/base/json_reader.h"

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "qor/base/json_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qor::fuzz::as_text(data, size);
  auto value = qor::base::json_parse(text);
  if (value) {
    auto again = qor::base::json_parse(value->dump());
    if (!again || *again != *value) __builtin_trap();
  }
  nlohmann::json bounded = qor::base::parse_json_nested_within(text);
  (void)bounded;
  return 0;
}
