#include "qor/base/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "qor/base/hex.h"

namespace qor::base {
namespace {

// FIPS 180-2 vectors, the last one longer than a block so the stream carries state across
// blocks and pieces.
TEST(Sha256, KnownDigestsAtOnceAndInPieces) {
  const struct {
    std::string text;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_lower(sha256(c.text)), c.digest) << c.text.size();
    Sha256Stream stream;
    for (std::size_t at = 0; at < c.text.size(); at += 7) stream.update(c.text.substr(at, 7));
    EXPECT_EQ(hex_lower(stream.finish()), c.digest) << c.text.size();
  }
}

}  // namespace
}  // namespace qor::base
