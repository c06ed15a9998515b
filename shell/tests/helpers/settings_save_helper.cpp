// Saves a settings record to the file named by its one argument and prints, one line each, the
// warnings of category "state" it logged and then the outcome: "saved", or the failure text. The
// settings tests run it as another user (under setpriv) to see how a save meets a file that user
// may not write: a test process running as root would be allowed everything.

#include <cstdio>
#include <string>

#include "core/app_log.h"
#include "settings/settings_file.h"
#include "settings_test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: qor_settings_save_helper <settings file>\n", stderr);
    return 2;
  }
  qor::shell::set_log_sink([](long long, std::string_view category, qor::shell::LogLevel level,
                              std::string_view message) {
    if (category == "state" && level == qor::shell::LogLevel::warn) {
      std::printf("%.*s\n", static_cast<int>(message.size()), message.data());
    }
  });
  qor::shell::Settings settings;
  settings.theme = "saved by the helper";
  std::optional<std::string> failure =
      qor::shell::settings_save(argv[1], settings, qor::shell::testing::FakeCredentials());
  std::printf("%s\n", failure ? failure->c_str() : "saved");
  return 0;
}
