/*
 * Holds the P-256, HKDF, SHA-256 and AES-GCM functions to fixed published vectors, then to the
 * inputs they must refuse. Keys, points and digests are byte strings in the calls and hex only in
 * the tables, so values pass through unhex on the way in and hex_lower on the way out. Functions
 * that can refuse return something testable as false, and a refusal is checked that way, without
 * an error text. The tests share constants but no state, so they can run in any order.
 */
#include "qor/companion/crypto.h"

#include <gtest/gtest.h>

#include "qor/base/hex.h"

namespace qor::companion {
namespace {

using base::hex_lower;

// The result is dereferenced unchecked, so the argument must be valid hex; it is meant for
// literals in this file.
std::string unhex(std::string_view hex) { return *base::hex_decode(hex); }

// RFC 5903 section 8.1: the 256-bit random ECP group.
constexpr std::string_view kI = "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433";
// 65 bytes: the prefix 04, then X and Y of 32 bytes each, both big-endian.
constexpr std::string_view kGi =
    "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
    "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3";
constexpr std::string_view kR = "c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53";
constexpr std::string_view kGr =
    "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
    "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab";
// The shared secret is the X coordinate alone, 32 bytes with no prefix.
constexpr std::string_view kGirx =
    "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";

TEST(CompanionCrypto, Rfc5903KeysAndSharedSecret) {
  EXPECT_EQ(hex_lower(p256_public_key(unhex(kI))), kGi);
  EXPECT_EQ(hex_lower(p256_public_key(unhex(kR))), kGr);
  EXPECT_EQ(hex_lower(*p256_ecdh(unhex(kI), unhex(kGr))), kGirx);
  EXPECT_EQ(hex_lower(*p256_ecdh(unhex(kR), unhex(kGi))), kGirx);
}

TEST(CompanionCrypto, CompressedPeerPointAgreesWithUncompressed) {
  std::string gr = unhex(kGr);
  // Byte 64 is the last of Y, and its lowest bit picks the prefix: here it is 0xab, which is odd,
  // so the point is sent as 03 followed by X.
  std::string compressed(1, (static_cast<unsigned char>(gr[64]) & 1) ? '\x03' : '\x02');
  compressed += gr.substr(1, 32);
  EXPECT_EQ(hex_lower(*p256_ecdh(unhex(kI), compressed)), kGirx);
}

TEST(CompanionCrypto, PointsOutsideTheSec1ShapesOrTheCurveAreRefused) {
  std::string gr = unhex(kGr);
  std::string off_curve = gr;
  // X stays and Y goes from ...ab to ...aa, so length and prefix are still right and only the
  // curve equation can refuse it.
  off_curve[64] ^= 1;
  std::string hybrid = gr;
  hybrid[0] = '\x06';
  struct Case {
    const char* name;
    std::string point;
  } cases[] = {
      {"empty", ""},
      {"point at infinity", std::string(1, '\0')},
      {"uncompressed without its prefix", gr.substr(1)},
      {"hybrid form", hybrid},
      {"65 bytes with a compressed prefix", "\x02" + gr.substr(1)},
      {"33 bytes with the uncompressed prefix", "\x04" + gr.substr(1, 32)},
      {"not on the curve", off_curve},
      {"one byte too long", gr + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(p256_ecdh(unhex(kI), c.point)) << c.name;
  }
  EXPECT_TRUE(is_sec1_p256_shape(gr));
  EXPECT_FALSE(is_sec1_p256_shape(hybrid));
}

TEST(CompanionCrypto, RandomSecretsMakeWorkingKeys) {
  std::string a = p256_random_secret();
  std::string b = p256_random_secret();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // There is no vector for random keys, so the test relies on both sides reaching the same secret,
  // a times B and b times A.
  EXPECT_EQ(*p256_ecdh(a, p256_public_key(b)), *p256_ecdh(b, p256_public_key(a)));
}

TEST(CompanionCrypto, Rfc5869Case1) {
  // The salt comes first and the input key material second; swapping them gives another key.
  std::string prk = hkdf_extract(unhex("000102030405060708090a0b0c"), std::string(22, '\x0b'));
  EXPECT_EQ(hex_lower(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes need two SHA-256 blocks: all 32 bytes of the first and 10 of the second, so chaining
  // and cutting are both covered.
  EXPECT_EQ(hex_lower(hkdf_expand(prk, unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(CompanionCrypto, Sha256OfAbc) {
  EXPECT_EQ(hex_lower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// AES-256 test cases 13, 14 and 16 of the published GCM test vectors.
TEST(CompanionCrypto, GcmVectors) {
  struct Case {
    std::string_view key, nonce, aad, plain, sealed;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
       "56828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    std::string key = unhex(c.key), nonce = unhex(c.nonce), aad = unhex(c.aad);
    // The result is the ciphertext with the 16-byte tag behind it: 0 + 16, 16 + 16 and 60 + 16
    // bytes for the three cases.
    std::string sealed = aes_gcm_seal(key, nonce, aad, unhex(c.plain));
    EXPECT_EQ(hex_lower(sealed), c.sealed);
    EXPECT_EQ(aes_gcm_open(key, nonce, aad, sealed), unhex(c.plain));
    std::string tampered = sealed;
    // The last byte belongs to the tag, so this works for the empty message too.
    tampered.back() ^= 1;
    EXPECT_FALSE(aes_gcm_open(key, nonce, aad, tampered));
    // The associated data is not part of the sealed bytes, yet opening must be given exactly what
    // sealing was given.
    EXPECT_FALSE(aes_gcm_open(key, nonce, aad + "x", sealed));
    // 15 bytes cannot even hold a tag, so this must be refused before any length minus 16 is used.
    EXPECT_FALSE(aes_gcm_open(key, nonce, aad, sealed.substr(0, 15)));
  }
}

}  // namespace
}  // namespace qor::companion
