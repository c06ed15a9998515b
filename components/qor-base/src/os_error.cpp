#include "qor/base/os_error.h"

#include <fmt/format.h>
#include <string.h>

namespace qor::base {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may give a static string instead of filling the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_number);
}

std::string os_error_text(std::string_view context, int error_number) {
  return fmt::format("{}: {}", context, os_error_text(error_number));
}

}  // namespace qor::base
