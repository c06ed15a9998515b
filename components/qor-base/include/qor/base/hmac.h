#pragma once

// Keyed message authentication (HMAC-SHA256 through OpenSSL) and the comparison that goes with it,
// for proofs that two ends share a secret without sending it.

#include <string>
#include <string_view>

namespace qor::base {

// The 32 raw bytes of HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

// True when both texts are equal; the time taken depends only on their lengths, never on where the
// first difference lies.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qor::base
