#pragma once

// Minisign signatures, verified with OpenSSL's Ed25519: the public key (a comment line, then
// Base64 of "Ed", the 8-byte key id and the 32-byte key), and the .minisig text (an untrusted
// comment, Base64 of the algorithm, the key id and the 64-byte signature, the trusted comment,
// and the global signature over the signature and the trusted comment). The algorithm "ED"
// signs the BLAKE2b-512 of the file; the legacy "Ed" signs the file itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::diag {

inline constexpr std::string_view kSignatureDoesNotVerify =
    "the update package's signature does not verify";

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The key file's text, or its key line alone; nothing when it is not an Ed25519 minisign key.
std::optional<MinisignKey> parse_minisign_key(std::string_view text);
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);

// Whether `signature` is `key`'s over the file's content and over its trusted comment. A
// different key id, a changed byte of the file or of the trusted comment, and a file that cannot
// be read all give false.
bool minisign_verify_file(const MinisignKey& key, const MinisignSignature& signature,
                          const std::filesystem::path& file);

// The value of the trusted comment's field "version:<v>" (fields are separated by tabs or
// blanks); nothing without one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace qor::diag
