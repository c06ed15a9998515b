/*
 * Checks the form of random output, whose values cannot be predicted, and the hex text of bytes.
 */
#include "qor/base/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "qor/base/hex.h"

namespace qor::base {
namespace {

TEST(Random, UuidHasTheVersionFourForm) {
  // The third group starts with the version, 4, and the fourth with 8, 9, a or b, whose top two
  // bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Random, BytesAndHexHaveTheAskedLength) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(33).size(), 33u);
  std::string hex = random_hex(5);
  EXPECT_EQ(hex.size(), 10u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two equal draws of 16 random bytes have a chance of 1 in 2^128.
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

TEST(Hex, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_lower(""), "");
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
}

}  // namespace
}  // namespace qor::base
