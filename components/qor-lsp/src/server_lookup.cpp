#include "qor/lsp/server_lookup.h"

#include "qor/base/path_search.h"

namespace qor::lsp {

std::optional<std::filesystem::path> lsp_find_server(std::string_view binary,
                                                     const std::filesystem::path& servers_dir) {
  if (auto found = base::find_on_path(binary)) return found;
  if (!servers_dir.is_absolute()) return std::nullopt;
  // The same rule as on PATH for what counts as a program: an executable regular file.
  std::filesystem::path file = servers_dir / std::string(binary);
  if (base::is_executable_file(file)) return file;
  return std::nullopt;
}

}  // namespace qor::lsp
