#pragma once

// File types of what the pane hands over: from a name's extension, from a file's first bytes,
// and the extension a captured file is written with for a type.

#include <string_view>

namespace qor::copilot {

// The type for the last extension of the path's last component, ASCII case ignored; a name whose
// only "." is its first character has none. "application/octet-stream" for anything unknown.
std::string_view mime_type_for_extension(std::string_view path);

// The type told by the first bytes (ZIP, PDF, PNG, JPEG), else "application/octet-stream".
std::string_view mime_from_magic(std::string_view bytes);

// The extension (without ".") a file of this exact type is written with; "bin" for any other
// type, also one with parameters or in another letter case.
std::string_view extension_for_mime(std::string_view mime);

}  // namespace qor::copilot
