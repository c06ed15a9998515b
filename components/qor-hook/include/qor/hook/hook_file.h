#pragma once

// hook.json: where a client finds the socket and the secret to present. It holds the secret, so
// it is written whole, at mode 0600, and only the server that wrote it removes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qor::hook {

struct HookFile {
  std::string socket;
  std::string secret;
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;  // Unix milliseconds
};

// The pretty-printed record: protocol, features, socket, secret, pid, started_at in that order.
std::string hook_file_text(const HookFile& file);

// Creates the folder (0700) and writes the file atomically at mode 0600; the failure sentence.
std::optional<std::string> write_hook_file(const std::filesystem::path& path, const HookFile& file);

// Deletes the file when it still holds `secret` (a newer server's file stays). Never fails.
void remove_hook_file_if_ours(const std::filesystem::path& path, const std::string& secret);

}  // namespace qor::hook
