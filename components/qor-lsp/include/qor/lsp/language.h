#pragma once

#include <optional>
#include <string_view>

namespace qor::lsp {

// The LSP language identifier of a file by the text after the last "." of the whole path (any
// letter case): rs, py, ts, tsx, js, jsx and php. Nothing for any other extension, for a path
// ending in "." and for a path without a dot in its last name whose folders have one.
std::optional<std::string_view> lsp_language_id_for_path(std::string_view path);

}  // namespace qor::lsp
