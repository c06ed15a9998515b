#pragma once

#include <string_view>

namespace qor::workspace {

// The one test, shared by every subsystem, of whether a path names a secret-bearing file: some
// piece between "/" (only "/"; a backslash is an ordinary character) begins with ".env", "id_rsa"
// or "id_ed25519", contains "secret" or "credential", or has the extension pem, key, pfx, p12,
// jks, asc or keystore (ASCII letters compared without case). An empty text is not secret-bearing.
// Pure; no allocation beyond one small copy per piece; callable from any thread.
bool is_secret_bearing_path(std::string_view path);

}  // namespace qor::workspace
