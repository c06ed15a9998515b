// settings.json as the user or another version of the program left it. A record the reader takes,
// written as the file and read again, is the same record; a refused one is refused with the
// reader's own error. Credentials go through the tests' stand-in protection, so a stored one can
// also fail to open.

#include <optional>
#include <string>

#include "core/app_log.h"
#include "fuzz_input.h"
#include "settings/settings.h"
#include "settings_test_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::shell::set_log_sink(
      [](long long, std::string_view, qor::shell::LogLevel, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::shell::testing::FakeCredentials credentials;
  auto settings = qor::shell::settings_from_str(qor::fuzz::as_text(data, size), credentials);
  if (!settings) return 0;
  std::string written = qor::shell::settings_to_pretty_json(*settings, credentials);
  auto again = qor::shell::settings_from_str(written, credentials);
  if (!again || qor::shell::settings_to_compact_json(*again) !=
                    qor::shell::settings_to_compact_json(*settings)) {
    __builtin_trap();
  }
  return 0;
}
