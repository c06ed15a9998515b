#include "qor/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "qor/base/text_case.h"

namespace qor::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string replacements(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kReplacement;
  return out;
}

TEST(Utf8, LossyDecodeGivesOneReplacementPerMaximalIllFormedSubsequence) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xE2\x82"
       "b",
       "a" + replacements(1) + "b"},                  // truncated three-byte sequence
      {"\xF0\x9F\x98", replacements(1)},              // truncated at the end of the text
      {"\xC0\xAF", replacements(2)},                  // overlong lead never starts a sequence
      {"\xE0\x80\xAF", replacements(3)},              // overlong three-byte form
      {"\xED\xA0\x80", replacements(3)},              // encoded surrogate
      {"\xF4\x90\x80\x80", replacements(4)},          // above U+10FFFF
      {"\x80\xBF", replacements(2)},                  // stray continuation bytes
      {"\xF1\x80\x80\xE1\x80\xC2", replacements(3)},  // three truncated sequences in a row
      {"\xFF"
       "x\xFE",
       replacements(1) + "x" + replacements(1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_decode_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    // Reading scalar by scalar steps over each ill-formed subsequence whole, as the decoder does.
    std::string scalar_by_scalar;
    for (std::size_t i = 0; i < c.input.size();)
      utf8_append(scalar_by_scalar, next_scalar(c.input, &i));
    EXPECT_EQ(scalar_by_scalar, c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(utf8_valid(c.input), c.input == c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(utf8_scalar_count(c.input), utf8_scalar_count(c.expected))
        << testing::PrintToString(c.input);
  }
}

TEST(Utf8, ValidPrefixStopsAtTheFirstIllFormedByte) {
  EXPECT_EQ(utf8_valid_prefix("0123456789abcdef\xC3\xA9z\xFFtail"), 19u);
  EXPECT_EQ(utf8_valid_prefix(""), 0u);
  EXPECT_EQ(utf8_valid_prefix("all ascii text longer than eight bytes"), 38u);
}

TEST(Utf8, ScalarCountCountsCharactersNotBytes) {
  EXPECT_EQ(utf8_scalar_count(""), 0u);
  EXPECT_EQ(utf8_scalar_count("h\xC3\xA9llo \xF0\x9F\x98\x80"), 7u);
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) utf8_append(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator are White_Space;
  // U+200B zero width space and U+FEFF are not.
  EXPECT_EQ(utf8_trim(" \t\xE3\x80\x80x y\xC2\xA0\xE2\x80\xA8\n"), "x y");
  EXPECT_EQ(utf8_trim("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(utf8_trim(" \xC2\xA0 "), "");
  EXPECT_EQ(utf8_trim_start("  a "), "a ");
  EXPECT_EQ(utf8_trim_end("  a \xE2\x80\x83"), "  a");
  // A stray continuation byte at the end is not white space and stays.
  EXPECT_EQ(utf8_trim_end("a\x85"), "a\x85");
}

TEST(TextCase, AsciiLowerChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(ascii_lower("README.Md @[`{ 09"), "readme.md @[`{ 09");
  // Other bytes stay, so a UTF-8 text stays as it was outside ASCII (\u00C0 is not lowered).
  EXPECT_EQ(ascii_lower("\xC3\x80Z\xFF"), "\xC3\x80z\xFF");
  EXPECT_EQ(ascii_lower(""), "");
  for (char c : {'A', 'Z'}) EXPECT_EQ(ascii_lower(c), c - 'A' + 'a');
  for (char c : {'@', '[', 'a', '0', '\xC3'}) EXPECT_EQ(ascii_lower(c), c);
}

TEST(TextCase, LowerCasesTheWholeOfUnicode) {
  EXPECT_EQ(to_lower("README.Md"), "readme.md");
  EXPECT_EQ(to_lower("\xC3\x80\xC3\x89T\xC3\x89"), "\xC3\xA0\xC3\xA9t\xC3\xA9");  // ÀÉTÉ
  // U+0130 grows into "i" and a combining dot; a final capital sigma becomes the final form.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qor::base
