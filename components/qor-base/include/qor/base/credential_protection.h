#pragma once

// Stored credentials are kept protected at rest: each value is sealed with AES-256-GCM under a
// random 32-byte key that lives in a 0600 key file in the application-data folder, so a file
// copied to another user or machine does not give its secrets away.
//
// The stored form is one printable text: the marker kProtectedMarker followed by the base64 of
// nonce (12 bytes) | ciphertext | tag (16 bytes). A value without the marker is a plain value
// (files written before protection existed still load); a marked value that cannot be opened
// (other key, tampered, cut) gives nothing, and callers treat it as empty with a warning that
// never shows the value.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

// The prefix that tells a protected value from a plain one.
inline constexpr std::string_view kProtectedMarker = "qor-protected:v1:";

class CredentialProtector {
 public:
  // `key_file` is read on first use, and created (0600, atomically) by the first protect() when
  // it is absent. Nothing is touched by construction.
  explicit CredentialProtector(std::filesystem::path key_file);

  CredentialProtector(const CredentialProtector&) = delete;
  CredentialProtector& operator=(const CredentialProtector&) = delete;

  // The stored form of `plain`. An empty value stays empty (written as ""). When the key cannot
  // be had or made, gives nothing and sets `error` (a sentence without the value) when given.
  std::optional<std::string> protect(std::string_view plain, std::string* error = nullptr);

  // The plain text of `stored`: a value without the marker is returned as it is; a marked value
  // gives its plain text, or nothing when it cannot be opened (missing or other key, tampered or
  // cut value). Never creates the key file.
  std::optional<std::string> unprotect(std::string_view stored);

  // Whether `stored` carries the marker (it may still fail to open).
  static bool is_protected(std::string_view stored);

  // Safe for concurrent use by multiple threads.

 private:
  // Loads the key into key_ (creating it when `create`); false when it cannot be had.
  bool load_key_locked(bool create, std::string* error);

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<std::string> key_;
};

}  // namespace qor::base
