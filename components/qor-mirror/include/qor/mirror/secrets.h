#pragma once

// The two secret tests of the mirror: a path judged by its names, and a text read line by line
// for private keys, published token prefixes, passwords in URLs and long secret-like runs. Both
// answer with the sentence the user reads as the skip's detail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor::mirror {

struct SecretFinding {
  std::string what;
  std::uint64_t line = 0;  // from 1
  bool operator==(const SecretFinding&) const = default;
};

// The characters counted after a prefix. Prefixes that also open ordinary identifiers (dapiClient,
// vcp_setting_name, hf_hub_download) count only the token's own alphabet, which such an
// identifier leaves at its first capital, '_' or '-'.
enum class TokenTail { token, lower_hex, alnum, letters };

struct TokenRow {
  std::string_view description;
  std::string_view prefix;
  TokenTail tail = TokenTail::token;
  std::size_t at_least = 16;  // characters of the tail after the prefix
};

// The token table in scan order.
std::span<const TokenRow> token_rows();

// "<reason> (<piece>)" for the first name rule a piece matches, the shared sandbox rule's
// sentence when only that one matches, nothing otherwise.
std::optional<std::string> mirror_secret_named_path(std::string_view path);

// The first finding of the text, or nothing.
std::optional<SecretFinding> mirror_scan_secrets(std::string_view text);

// The extension rule every mirror name test shares: the ASCII-lower-cased text after the file
// name's last '.', empty when there is none or it is the name's first character.
std::string mirror_extension(std::string_view rel);

}  // namespace qor::mirror
