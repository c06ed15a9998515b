#pragma once

// This desktop's companion identity, kept in companion-identity.json: the install id that every
// pairing derived its keys with (made once, never replaced) and the relay token (stored
// protected, never logged).

#include <filesystem>
#include <string>

#include "qor/base/outcome.h"

namespace qor::base {
class CredentialProtector;
}

namespace qor::companion {

struct CompanionIdentity {
  std::string install;  // 32 lower-case hex digits
  std::string token;    // 64 lower-case hex digits
};

// Reads the identity, or makes and writes it (atomically, mode 0600) when the file is absent. A
// file that is present but unreadable is not replaced, since phones paired with its install id
// could no longer be reached: the start fails with one sentence instead.
base::Outcome<CompanionIdentity> load_or_create_identity(const std::filesystem::path& file,
                                                         base::CredentialProtector& protector);

}  // namespace qor::companion
