#include "qor/base/json_store.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qor/base/os_error.h"
#include "qor/base/utf8.h"

namespace qor::base {
namespace {

// The whole content of `file`, or the failure's description.
bool read_whole_file(const std::filesystem::path& file, std::string& out, std::string& error) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = os_error_text(errno);
    return false;
  }
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

std::optional<std::string> json_store_read_text(const std::filesystem::path& file,
                                                std::string_view kind, const StoreWarn& warn) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return std::nullopt;
  std::string text;
  std::string error;
  if (!read_whole_file(file, text, error)) {
    warn(fmt::format("{}: could not read {} ({}) \u2014 using defaults", kind, file.string(),
                     error));
    return std::nullopt;
  }
  if (!utf8_valid(text)) {
    warn(fmt::format(
        "{}: could not read {} (stream did not contain valid UTF-8) \u2014 using defaults", kind,
        file.string()));
    return std::nullopt;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string json_store_invalid_warning(const std::filesystem::path& file, std::string_view kind,
                                       std::string_view error) {
  return fmt::format(
      "{}: {} is not valid JSON ({}) \u2014 falling back to defaults, and this file will be "
      "overwritten on the next save",
      kind, file.string(), error);
}

}  // namespace qor::base
