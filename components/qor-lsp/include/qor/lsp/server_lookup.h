#pragma once

// Where a language server's program is found: on PATH first, then in the servers folder the
// program was built or installed with (the setup installs pyright and vtsls there), so a user who
// never put that folder on PATH still gets the servers.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qor::lsp {

// The program `binary` on PATH, else in `servers_dir`. A servers folder that is not absolute is
// never searched: a lookup must not depend on the current folder.
std::optional<std::filesystem::path> lsp_find_server(std::string_view binary,
                                                     const std::filesystem::path& servers_dir);

}  // namespace qor::lsp
