/*
 * Checks Z85, which turns four bytes into five characters, in both directions, and its refusal of
 * malformed input.
 */
#include "qor/base/z85.h"

#include <gtest/gtest.h>

namespace qor::base {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  // Two digits make one byte, so `hex` must have an even length.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Z85, KnownVectorsBothWays) {
  struct Case {
    std::string hex, text;
  } cases[] = {
      {"", ""},
      {"864FD26FB559F75B", "HelloWorld"},
      {"00000000", "00000"},
      {"FFFFFFFF", "%nSc0"},
      {"BB88471D65E2659B30C55A5321CEBB5AAB2B70A398645C26DCA2B2FCB43FC518",
       "Yne@$w-vo<fVvi]a<NY6T1ed:M$fCG*[IaLV{hID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(z85_encode(from_hex(c.hex)), c.text) << c.hex;
    EXPECT_EQ(z85_decode(c.text), from_hex(c.hex)) << c.text;
  }
}

TEST(Z85, RefusesWhatIsNotZ85) {
  EXPECT_EQ(z85_encode("abc"), std::nullopt);
  // Two wrong lengths, two characters outside the alphabet, and two groups that exceed 32 bits:
  // "%nSc0" is FFFFFFFF, so "%nSc1" is one too many.
  for (const char* bad : {"Hell", "HelloWorl", "Hello Worl", "Hell\"", "%nSc1", "#####"}) {
    EXPECT_EQ(z85_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qor::base
