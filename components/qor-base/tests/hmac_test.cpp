#include "qor/base/hmac.h"

#include <gtest/gtest.h>

#include "qor/base/hex.h"

namespace qor::base {
namespace {

// RFC 4231 test cases 1 and 2.
TEST(Hmac, MatchesTheStandardVectors) {
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Hmac, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
}

TEST(Hex, DecodeIsTheInverseOfHexLower) {
  EXPECT_EQ(hex_decode("00ab10"), std::string("\x00\xab\x10", 3));
  EXPECT_EQ(hex_decode("00AB10"), std::string("\x00\xab\x10", 3));
  EXPECT_EQ(hex_decode(""), std::string());
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
  EXPECT_EQ(hex_lower(std::string("\x00\xab\x10", 3)), "00ab10");
  EXPECT_TRUE(is_lower_hex("00ab10", 6));
  EXPECT_FALSE(is_lower_hex("00AB10", 6));
  EXPECT_FALSE(is_lower_hex("00ab1", 6));
}

}  // namespace
}  // namespace qor::base
