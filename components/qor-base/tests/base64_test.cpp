// Base64 against OpenSSL's own encoder, over lengths that meet the block code's edges (a block is
// 24 bytes, 32 characters with AVX2; 48 bytes, 64 characters with AVX-512) and with a bad
// character at every place of a block. Each block kernel the processor runs is also checked on
// its own, since the public calls only ever reach the widest.
#include "qor/base/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "base64_avx2.h"
#include "base64_avx512.h"

namespace qor::base {
namespace {

std::string reference_encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string random_bytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

TEST(Base64, EveryLengthRoundTripsAsOpenSslWritesIt) {
  std::mt19937 random(7);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (std::size_t n : {4093u, 4096u, 4099u, 262144u, 262161u, 1048577u}) sizes.push_back(n);
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes = random_bytes(size, random);
    std::string text = base64_encode(bytes);
    ASSERT_EQ(text, reference_encode(bytes));
    ASSERT_EQ(base64_decode(text), bytes);
  }
}

struct Kernel {
  const char* name;
  bool available;
  std::size_t group;  // bytes in a block
  std::size_t (*encode)(const unsigned char*, std::size_t, char*);
  std::size_t (*decode)(const char*, std::size_t, unsigned char*, std::size_t);
};

std::vector<Kernel> kernels() {
  return {{"avx2", detail::base64_avx2_available(), 24, detail::base64_encode_avx2,
           detail::base64_decode_avx2},
          {"avx512", detail::base64_avx512_available(), 48, detail::base64_encode_avx512,
           detail::base64_decode_avx512}};
}

// What a kernel consumed must match OpenSSL's text for those bytes and the plain decoder's bytes
// for that text; it may leave a tail to the code after it, but never more than it must.
void check_kernel(const Kernel& kernel, const std::string& bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string text(bytes.size() / 3 * 4 + 64, '\0');
  const std::size_t used = kernel.encode(in, bytes.size(), text.data());
  ASSERT_EQ(used % kernel.group, 0u);
  ASSERT_LT(bytes.size() - used, kernel.group + 8);  // AVX2 reads 4 bytes past a group
  text.resize(used / 3 * 4);
  ASSERT_EQ(text, reference_encode(bytes.substr(0, used)));

  std::string back(used + 32, '\0');
  const std::size_t read = kernel.decode(
      text.data(), text.size(), reinterpret_cast<unsigned char*>(back.data()), back.size());
  ASSERT_EQ(read, text.size());
  back.resize(used);
  ASSERT_EQ(back, base64_decode(text));
}

TEST(Base64, EachBlockKernelAgreesWithOpenSslAndThePlainDecoder) {
  std::mt19937 random(5);
  int ran = 0;
  for (const Kernel& kernel : kernels()) {
    if (!kernel.available) continue;
    ++ran;
    SCOPED_TRACE(kernel.name);
    for (std::size_t n = 0; n <= 300; ++n) {
      SCOPED_TRACE(n);
      check_kernel(kernel, random_bytes(n, random));
    }
    for (std::size_t n : {4096u, 262144u, 262161u}) check_kernel(kernel, random_bytes(n, random));
    // Every byte value on each side of a block's edges, where a lane or table mix-up shows.
    for (int byte = 0; byte < 256; ++byte) {
      for (std::size_t at : {0u, 1u, 2u, 22u, 23u, 24u, 25u, 46u, 47u, 48u, 49u, 95u}) {
        std::string bytes = random_bytes(144, random);
        bytes[at] = static_cast<char>(byte);
        SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
        check_kernel(kernel, bytes);
      }
    }
  }
  if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")) {
    EXPECT_EQ(ran, 2);  // the AVX-512 path is the one this processor takes, so it must be tried
  }
}

// A kernel stops before the block holding a character outside the alphabet, having written
// only what the text before it says.
TEST(Base64, EachBlockKernelStopsBeforeABadCharacter) {
  std::mt19937 random(13);
  const std::string bytes = random_bytes(288, random);
  const std::string good = reference_encode(bytes);  // 384 characters, no padding
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const Kernel& kernel : kernels()) {
    if (!kernel.available) continue;
    SCOPED_TRACE(kernel.name);
    const std::size_t block = kernel.group / 3 * 4;
    for (int byte = 0; byte < 256; ++byte) {
      if (alphabet.find(static_cast<char>(byte)) != std::string::npos) continue;
      for (std::size_t at = 0; at < 2 * 64 + 1; ++at) {
        std::string text = good;
        text[at] = static_cast<char>(byte);
        std::string out(bytes.size() + 32, '\0');
        const std::size_t read = kernel.decode(
            text.data(), text.size(), reinterpret_cast<unsigned char*>(out.data()), out.size());
        ASSERT_EQ(read, at / block * block) << "byte " << byte << " at " << at;
        ASSERT_EQ(out.substr(0, read / 4 * 3), bytes.substr(0, read / 4 * 3));
      }
    }
  }
}

TEST(Base64, AppendsAfterWhatIsThereAndDecodesIntoAReusedBuffer) {
  std::string out = "\"ct\":\"";
  base64_append(out, std::string(40, '\x01'));
  EXPECT_EQ(out, "\"ct\":\"" + reference_encode(std::string(40, '\x01')));

  std::string into(1000, 'z');
  ASSERT_TRUE(base64_decode_into("Zm9vYg==", into));
  EXPECT_EQ(into, "foob");
  EXPECT_FALSE(base64_decode_into("Zm9vYg=", into));
}

// Any byte outside the alphabet fails the text wherever it stands: in a block, on a block's
// edge, in the last quantum. The bytes either side of the alphabet's ranges are the ones a
// range test gets wrong.
TEST(Base64, ACharacterOutsideTheAlphabetFailsAnywhere) {
  std::mt19937 random(11);
  const std::string good = reference_encode(random_bytes(225, random));  // 300, no padding
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int byte = 0; byte < 256; ++byte) {
    const bool in_alphabet = alphabet.find(static_cast<char>(byte)) != std::string::npos;
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string text = good;
      text[at] = static_cast<char>(byte);
      auto decoded = base64_decode(text);
      if (!in_alphabet) {
        EXPECT_EQ(decoded, std::nullopt) << "byte " << byte << " at " << at;
      } else {
        ASSERT_TRUE(decoded) << "byte " << byte << " at " << at;
        EXPECT_EQ(base64_encode(*decoded), text) << "byte " << byte << " at " << at;
      }
    }
  }
}

TEST(Base64, PaddingOnlyAtTheEndAndCanonical) {
  std::mt19937 random(3);
  const std::string body = reference_encode(random_bytes(96, random));  // 128 characters
  EXPECT_EQ(base64_decode(body.substr(0, 60) + "====" + body.substr(64)), std::nullopt);
  auto tail = base64_decode(body + "Zg==");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), 97u);
  EXPECT_EQ(tail->back(), 'f');
  EXPECT_EQ(base64_decode(body + "Zh=="), std::nullopt);  // stray bits under the padding
  EXPECT_EQ(base64_decode(body + "Zm9="), std::nullopt);
  EXPECT_EQ(base64_decode(body + "Z==="), std::nullopt);
  EXPECT_EQ(base64_decode(body + "Zg="), std::nullopt);
}

}  // namespace
}  // namespace qor::base
