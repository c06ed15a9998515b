#include "qor/base/utf8_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::base {
namespace {

TEST(IncompleteUtf8Tail, HoldsBackOnlyPrefixesThatCanStillComplete) {
  struct Case {
    std::string bytes;
    std::size_t tail;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\xC3", 1},             // é cut after its lead
      {"a\xC3\xA9", 0},         // é complete
      {"a\xE2\x82", 2},         // € cut after two of three bytes
      {"\xF0\x9F\x98", 3},      // 😀 cut after three of four
      {"\xF0\x9F\x98\x80", 0},  // 😀 complete
      {"a\xFF", 0},             // never valid: left to the lossy decoder
      {"a\x82", 0},             // a stray continuation byte
      {"a\xE0\x80", 0},         // an overlong form cannot complete
      {"a\xED\xA0", 0},         // a surrogate cannot complete
      {"a\xF4\x90", 0},         // above U+10FFFF cannot complete
      {"a\xC3\xA9\xE2", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.tail) << "case of " << c.bytes.size() << " bytes";
  }
}

TEST(Utf8BlockDecoder, EveryCutOfAMultiByteTextReassemblesExactly) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
      Utf8BlockDecoder decoder;
      std::string a = decoder.take(text.substr(0, cut));
      std::string b = decoder.take(text.substr(cut, cut2 - cut));
      std::string c = decoder.take(text.substr(cut2));
      EXPECT_EQ(decoder.flush(), "");
      EXPECT_EQ(a + b + c, text);
      // Every delivered piece is whole characters only.
      for (const std::string* piece : {&a, &b, &c}) EXPECT_EQ(incomplete_utf8_tail(*piece), 0u);
    }
  }
}

}  // namespace
}  // namespace qor::base
