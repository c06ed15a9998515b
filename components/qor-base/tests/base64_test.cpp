// Base64 against OpenSSL's own encoder, over lengths that meet the block code's edges (a block is
// 24 bytes, 32 characters) and with a bad character at every place of a block.
#include "qor/base/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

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
  for (std::size_t n = 0; n <= 200; ++n) sizes.push_back(n);
  for (std::size_t n : {4093u, 4096u, 4099u, 262144u, 262161u}) sizes.push_back(n);
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes = random_bytes(size, random);
    std::string text = base64_encode(bytes);
    ASSERT_EQ(text, reference_encode(bytes));
    ASSERT_EQ(base64_decode(text), bytes);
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
  const std::string good = reference_encode(random_bytes(150, random));  // 200, no padding
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int byte = 0; byte < 256; ++byte) {
    const bool in_alphabet = alphabet.find(static_cast<char>(byte)) != std::string::npos;
    for (std::size_t at : {0u, 5u, 31u, 32u, 63u, 100u, 131u, 196u, 199u}) {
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
