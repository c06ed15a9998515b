#pragma once

// The cryptography of the companion, all through OpenSSL 3: P-256 keys and ECDH, SHA-256, HKDF
// (RFC 5869) and AES-256-GCM with a 96-bit nonce and a 128-bit tag. Byte strings are
// std::string holding raw bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;

namespace qor::companion {

inline constexpr std::size_t kGcmTagBytes = 16;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kFrameKeyBytes = 32;

std::string sha256(std::string_view bytes);

// HKDF-Extract: HMAC-SHA256 keyed with `salt` over `ikm`.
std::string hkdf_extract(std::string_view salt, std::string_view ikm);
// HKDF-Expand of `prk` with `info` to `length` bytes (at most 255 * 32).
std::string hkdf_expand(std::string_view prk, std::string_view info, std::size_t length);

// True when `point` has a SEC 1 shape of P-256: 65 bytes beginning 0x04, or 33 bytes beginning
// 0x02 or 0x03. Checked before anything reaches OpenSSL, so no other encoding (hybrid forms, the
// one-byte point at infinity) is ever parsed.
bool is_sec1_p256_shape(std::string_view point);

// A fresh P-256 private scalar: 32 bytes, big-endian, uniform over 1 .. n-1.
std::string p256_random_secret();
// The uncompressed SEC 1 public point (65 bytes) of `secret`.
std::string p256_public_key(std::string_view secret);
// The 32-byte X coordinate of `secret` times the point `peer`, or nothing when `peer` is not a
// valid P-256 point (shape, on the curve, not infinity).
std::optional<std::string> p256_ecdh(std::string_view secret, std::string_view peer);

// AES-256-GCM under a 32-byte key and a 12-byte nonce: the ciphertext followed by its tag.
std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad,
                         std::string_view plain);
// The plaintext, or nothing when `sealed` is shorter than the tag or the tag does not verify.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce,
                                        std::string_view aad, std::string_view sealed);

// The same two in place, for frames of hundreds of KiB: `data` (the plaintext) becomes the
// ciphertext followed by its tag; and back, `data` keeping the plaintext when the tag verifies
// (false, and `data` of no use, when it does not).
void aes_gcm_seal_in_place(std::string_view key, std::string_view nonce, std::string_view aad,
                           std::string& data);
bool aes_gcm_open_in_place(std::string_view key, std::string_view nonce, std::string_view aad,
                           std::string& data);

// AES-256-GCM in place over data given piece by piece, in order: a frame of hundreds of KiB goes
// into base64 (or comes out of it) a piece at a time, each piece still in the processor's cache
// from the cipher. A key or nonce of the wrong size seals nothing (it aborts, as no caller makes
// one) and opens nothing (every tag fails).
class GcmInPlace {
 public:
  enum class Direction { seal, open };
  GcmInPlace(Direction direction, std::string_view key, std::string_view nonce,
             std::string_view aad);
  ~GcmInPlace();
  GcmInPlace(const GcmInPlace&) = delete;
  GcmInPlace& operator=(const GcmInPlace&) = delete;

  void update(char* data, std::size_t size);
  // Sealing: the tag of all the pieces, into `tag` (kGcmTagBytes).
  void finish_seal(char* tag);
  // Opening: whether `tag` (kGcmTagBytes) is that of all the pieces, in constant time.
  bool finish_open(const char* tag);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;
  bool ok_ = false;
};

}  // namespace qor::companion
