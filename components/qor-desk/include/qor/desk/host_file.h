#pragma once

// desk-host.json: where the host listens and the link secret of this run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/json_reader.h"

namespace qor::desk {

struct HostFile {
  std::uint16_t port = 0;
  std::string secret;  // 64 lower-case hex digits
  std::uint32_t pid = 0;
  std::string window;  // the host window's label
};

// One compact object with the members in the order port, secret, pid, window.
std::string host_file_text(const HostFile& file);
// Any member order or the array form [port, secret, pid, window]; all four required, unknown
// members skipped, a repeated one, a wrong type or range, or trailing text refused.
base::JsonResult<HostFile> parse_host_file(std::string_view text);
// Written atomically with mode 0600 (it holds the secret). Gives the failure sentence.
std::optional<std::string> write_host_file(const std::filesystem::path& path, const HostFile& file);

}  // namespace qor::desk
