/*
 * Resolves the running executable's path through /proc, picks the arguments by whether a folder
 * was given, and passes both to a detached spawn; an empty result means that no step reported a
 * failure.
 */
#include "core/launch.h"

#include <filesystem>
#include <system_error>

#include "qor/base/os_error.h"
#include "qor/base/process.h"

namespace qor::shell {

std::optional<std::string> launch_instance(const std::optional<std::string>& folder) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::os_error_text(ec.value());

  base::SpawnOptions options;
  options.program = self.string();
  if (folder) {
    options.args = {"--workspace", *folder};
  } else {
    options.args = {"--new-window"};
  }
  if (auto failure = base::launch_detached(options)) {
    return "could not start another Scrivlet: " + *failure;
  }
  return std::nullopt;
}

}  // namespace qor::shell
