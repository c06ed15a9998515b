#pragma once

// File URIs for the language servers. They work on the text of a path alone (the file need not
// exist) and never fail.

#include <string>
#include <string_view>

namespace qor::lsp {

// The URI a server gets for `path`. An absolute path of this system ("/…") is written segment by
// segment, each segment percent-encoded (see lsp_encode_uri_segment; "\" is an ordinary character
// in a name here, so it is encoded too): a folder named "My Proj#1" must not turn the rest of the
// path into a fragment. Empty and "." segments are dropped, ".." is kept. Every other text takes
// the Windows forms of lsp_windows_path_to_uri.
std::string lsp_path_to_uri(std::string_view path);

// The Windows forms: a drive path (C:\ or C:/, also \\?\C:\) becomes "file:///C:/" and encoded
// components; a UNC path (\\server\share\…, also \\?\UNC\…) "file://server/share/…" with the
// server name lower-cased as a URL host; anything else (relative, C:name, \x, \\.\ devices, a
// server name that is no valid host) gets its "\" turned into "/" and a plain "file://" or
// "file:///" in front, nothing encoded. Used on Windows and kept here as a tested pure function.
std::string lsp_windows_path_to_uri(std::string_view path);

// Percent-encodes one path component: control bytes, space, the quotation mark, "#", "%", "/",
// "<", ">", "?", "`", "{", "}", byte 127 and every byte from 128 on become "%XY" (upper-case
// hexadecimal); `encode_backslash` adds "\".
std::string lsp_encode_uri_segment(std::string_view segment, bool encode_backslash);

}  // namespace qor::lsp
