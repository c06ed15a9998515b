/*
 * Turns raw byte strings into OpenSSL objects and back, holding no state between calls; P-256
 * operations build their group afresh. Failures split two ways: bad data from a peer comes back as
 * nothing or false, while a failure on the companion's own values ends the process through fatal.
 * p256_ecdh puts a peer's point through the shape test, then curve decoding, and only then the EVP
 * key derivation. The whole-buffer AES-GCM functions all run through GcmInPlace, which needs a
 * strict order: construction with key, nonce and associated data, then the pieces, then one finish
 * call.
 */
#include "qor/companion/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qor/base/hmac.h"
#include "qor/base/random.h"
#include "qor/base/sha256.h"

namespace qor::companion {
namespace {

// The free function is a template argument, so the deleter carries no state and each alias below
// binds one OpenSSL type to its own release call.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// Failures that cannot happen for inputs this code built itself.
[[noreturn]] void fatal(const char* message) {
  // Aborting runs no destructors and cannot be caught, so no caller can carry on with a half-made
  // key or ciphertext.
  std::fprintf(stderr, "fatal: %s\n", message);
  std::abort();
}

// The pointer borrows from the view and has no terminator, so the length must travel beside it.
const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Group p256_group() {
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) fatal("the P-256 group is always available");
  return group;
}

// An EVP key on P-256 with the private scalar and/or the public point given.
Pkey p256_key(std::string_view secret, std::string_view public_point) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  // Declared outside the block that fills it because the builder keeps only a pointer to the
  // number until OSSL_PARAM_BLD_to_param copies it; freed earlier, it would dangle.
  Bn priv;
  if (!bld) fatal("OpenSSL could not allocate key parameters");
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  if (!public_point.empty()) {
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_point.data(),
                                     public_point.size());
  }
  if (!secret.empty()) {
    priv.reset(BN_bin2bn(bytes_of(secret), static_cast<int>(secret.size()), nullptr));
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // With a secret both halves are imported; without one, as for a peer in p256_ecdh, only the
  // public point is.
  int selection = secret.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) {
    // The caller decides what a null key means: p256_ecdh aborts for its own key and returns
    // nothing for the peer's.
    return nullptr;
  }
  return Pkey(key);
}

// True when `point` decodes to a point of the group other than infinity, on the curve.
bool valid_point(const EC_GROUP* group, std::string_view point) {
  Point p(EC_POINT_new(group));
  BnCtx ctx(BN_CTX_new());
  if (!p || !ctx) fatal("OpenSSL could not allocate a point");
  // A 33-byte point carries only X, so decoding solves for Y and fails when no curve point has
  // that X.
  if (EC_POINT_oct2point(group, p.get(), bytes_of(point), point.size(), ctx.get()) != 1) {
    return false;
  }
  return EC_POINT_is_at_infinity(group, p.get()) == 0 &&
         EC_POINT_is_on_curve(group, p.get(), ctx.get()) == 1;
}

std::string hkdf(std::string_view mode, std::string_view key, std::string_view salt,
                 std::string_view info, std::size_t length) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) fatal("OpenSSL always has HKDF");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fatal("OpenSSL could not allocate an HKDF context");
  // OpenSSL measures this text itself when given length 0, so it needs a terminated, writable
  // copy; a string_view promises neither.
  std::string mode_text(mode);
  char digest[] = "SHA256";
  // Six slots fit the fullest case: mode, digest, key, salt, info and the end marker. The entries
  // point at the caller's bytes, which must live until the derivation returns.
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode_text.data(), 0);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()),
                                                  key.size());
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<char*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<char*>(info.data()), info.size());
  }
  // The marker follows the last entry used: with no salt but an info it lands in slot 4, and slot
  // 5 is never read.
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) <=
      0) {
    fatal("HKDF does not fail for lengths the companion asks");
  }
  return out;
}

}  // namespace

std::string sha256(std::string_view bytes) { return base::sha256(bytes); }

std::string hkdf_extract(std::string_view salt, std::string_view ikm) {
  // HMAC keyed with the salt; an empty salt is HMAC with an empty key, as RFC 5869 says a
  // missing salt is a string of zeros of the hash length, which HMAC pads to the same key.
  return base::hmac_sha256(salt, ikm);
}

// `prk` must already be an extracted key, since this mode skips the extract step. Output is made
// in 32-byte blocks, so 40 bytes take two blocks and drop the last 24. Asking for more than 8160
// bytes aborts.
std::string hkdf_expand(std::string_view prk, std::string_view info, std::size_t length) {
  return hkdf("EXPAND_ONLY", prk, {}, info, length);
}

// The length is tested before the first byte is read, so an empty view is simply refused. 65 is
// the prefix plus two 32-byte coordinates, 33 the prefix plus X alone.
bool is_sec1_p256_shape(std::string_view point) {
  if (point.size() == 65) return static_cast<unsigned char>(point[0]) == 0x04;
  if (point.size() == 33) {
    auto first = static_cast<unsigned char>(point[0]);
    return first == 0x02 || first == 0x03;
  }
  return false;
}

std::string p256_random_secret() {
  Group group = p256_group();
  // The order belongs to the group, which must outlive this pointer.
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  for (;;) {
    std::string candidate = base::random_bytes(32);
    Bn n(BN_bin2bn(bytes_of(candidate), 32, nullptr));
    if (!n) fatal("OpenSSL could not allocate a number");
    // An out-of-range draw is thrown away rather than reduced modulo the order, which would favour
    // small values. The drawn bytes are returned themselves, so leading zeros stay and the length
    // is always 32.
    if (!BN_is_zero(n.get()) && BN_cmp(n.get(), order) < 0) return candidate;
  }
}

std::string p256_public_key(std::string_view secret) {
  Group group = p256_group();
  Bn d(BN_bin2bn(bytes_of(secret), static_cast<int>(secret.size()), nullptr));
  Point p(EC_POINT_new(group.get()));
  BnCtx ctx(BN_CTX_new());
  // Only the generator term is given, so the result is the secret times the base point.
  if (!d || !p || !ctx ||
      EC_POINT_mul(group.get(), p.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) {
    fatal("a valid P-256 secret always has a public point");
  }
  std::string out(65, '\0');
  // Infinity, the result for a zero scalar, encodes as one byte and so fails this length test.
  if (EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(),
                         ctx.get()) != 65) {
    fatal("a P-256 point is always 65 bytes uncompressed");
  }
  return out;
}

std::optional<std::string> p256_ecdh(std::string_view secret, std::string_view peer) {
  if (!is_sec1_p256_shape(peer)) return std::nullopt;
  Group group = p256_group();
  if (!valid_point(group.get(), peer)) return std::nullopt;
  Pkey mine = p256_key(secret, p256_public_key(secret));
  Pkey theirs = p256_key({}, peer);
  if (!mine) fatal("a valid P-256 secret always makes a key");
  if (!theirs) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  // Goes in as the buffer's capacity and comes out as the bytes written.
  std::size_t length = 32;
  std::string out(32, '\0');
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) <= 0 ||
      length != 32) {
    return std::nullopt;
  }
  return out;
}

std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view aad,
                         std::string_view plain) {
  std::string data(plain);
  aes_gcm_seal_in_place(key, nonce, aad, data);
  return data;
}

std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce,
                                        std::string_view aad, std::string_view sealed) {
  std::string data(sealed);
  if (!aes_gcm_open_in_place(key, nonce, aad, data)) return std::nullopt;
  return data;
}

void aes_gcm_seal_in_place(std::string_view key, std::string_view nonce, std::string_view aad,
                           std::string& data) {
  // Taken before the resize, which may also move the storage, so the data pointer is fetched again
  // for the tag. For 100 bytes of plaintext the string grows to 116 and the tag starts at offset
  // 100.
  const std::size_t size = data.size();
  GcmInPlace gcm(GcmInPlace::Direction::seal, key, nonce, aad);
  gcm.update(data.data(), size);
  data.resize(size + kGcmTagBytes);
  gcm.finish_seal(data.data() + size);
}

bool aes_gcm_open_in_place(std::string_view key, std::string_view nonce, std::string_view aad,
                           std::string& data) {
  // Without this test the subtraction below would wrap around. Exactly 16 bytes is allowed: a tag
  // over an empty plaintext.
  if (data.size() < kGcmTagBytes) return false;
  const std::size_t size = data.size() - kGcmTagBytes;
  GcmInPlace gcm(GcmInPlace::Direction::open, key, nonce, aad);
  // Decryption happens before the tag is checked, so after a false return `data` holds unverified
  // bytes that must not be used.
  gcm.update(data.data(), size);
  if (!gcm.finish_open(data.data() + size)) return false;
  data.resize(size);
  return true;
}

GcmInPlace::GcmInPlace(Direction direction, std::string_view key, std::string_view nonce,
                       std::string_view aad)
    : ctx_(EVP_CIPHER_CTX_new()) {
  const int encrypt = direction == Direction::seal ? 1 : 0;
  int n = 0;
  // The cipher is chosen first, then key and nonce are set. The null output in the last call marks
  // the bytes as associated data, authenticated but not encrypted, which must precede all message
  // data.
  ok_ = ctx_ && key.size() == 32 && nonce.size() == kGcmNonceBytes &&
        EVP_CipherInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
        EVP_CipherInit_ex(ctx_, nullptr, nullptr, bytes_of(key), bytes_of(nonce), encrypt) == 1 &&
        EVP_CipherUpdate(ctx_, nullptr, &n, bytes_of(aad), static_cast<int>(aad.size())) == 1;
  if (!ok_ && encrypt) fatal("AES-GCM encryption does not fail for a valid key and nonce");
}

GcmInPlace::~GcmInPlace() { EVP_CIPHER_CTX_free(ctx_); }

void GcmInPlace::update(char* data, std::size_t size) {
  // Once `ok_` is false it stays false, so later pieces are left untouched and finish_open
  // refuses.
  if (!ok_ || size == 0) return;
  auto* o = reinterpret_cast<unsigned char*>(data);
  int n = 0;
  // OpenSSL runs GCM in place when the output is the input, and gives every byte at once.
  ok_ = EVP_CipherUpdate(ctx_, o, &n, o, static_cast<int>(size)) == 1 &&
        static_cast<std::size_t>(n) == size;
  // The direction is asked of the context because the class does not store it; a failure while
  // opening only clears `ok_`.
  if (!ok_ && EVP_CIPHER_CTX_is_encrypting(ctx_)) {
    fatal("AES-GCM encryption does not fail for a valid key and nonce");
  }
}

void GcmInPlace::finish_seal(char* tag) {
  unsigned char rest[16];
  int n = 0;
  // GCM has no padding, so the final call yields no bytes and `rest` stays unused. It must come
  // before the tag is read, as it completes the tag.
  if (!ok_ || EVP_EncryptFinal_ex(ctx_, rest, &n) != 1 || n != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, tag) != 1) {
    fatal("AES-GCM encryption does not fail for a valid key and nonce");
  }
}

bool GcmInPlace::finish_open(const char* tag) {
  // The control call takes a non-const pointer, hence the copy. The expected tag must be set
  // before the final call, which does the comparison.
  unsigned char copy[kGcmTagBytes];
  std::memcpy(copy, tag, kGcmTagBytes);
  unsigned char rest[16];
  int n = 0;
  // The tag check itself is OpenSSL's, in constant time.
  return ok_ && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, copy) == 1 &&
         EVP_DecryptFinal_ex(ctx_, rest, &n) == 1;
}

}  // namespace qor::companion
