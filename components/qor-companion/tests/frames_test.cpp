#include "qor/companion/frames.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qor/base/base64.h"
#include "qor/companion/crypto.h"

namespace qor::companion {
namespace {

const std::string kKey(32, 'k');

// A frame of a few hundred KiB is sealed and opened a piece at a time. Sizes around the pieces'
// edges give the same text as the sealing in one go, base64 of the whole sealed bytes, and open
// back to the message.
TEST(CompanionFrames, LargeFramesAreTheSameAsSealedInOneGo) {
  std::string text;
  std::string plain;
  for (std::size_t size : {std::size_t{0}, std::size_t{49100}, std::size_t{49150},
                           std::size_t{98300}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    CompanionMessage m = CompanionMessage::event("agent.turn", {{"turn", std::string(size, 'x')}});
    seal_text_with_key(kKey, "p1", "d7", 2, size, m, text);
    Envelope whole = seal_with_key(kKey, "p1", "d7", 2, size, m);
    EXPECT_EQ(whole.ct, base::base64_encode(aes_gcm_seal(
                            kKey, frame_nonce(2, size),
                            frame_associated_data(1, "p1", "d7", 2, size), message_encode(m))));
    EXPECT_EQ(text, wire_encode(whole));
    ASSERT_FALSE(open_with_key(kKey, whole, plain));
    EXPECT_EQ(plain, message_encode(m));
  }
}

// A fault in any piece is found: changed bytes fail the tag, padding before the last piece and
// characters outside the alphabet are not base64.
TEST(CompanionFrames, FaultsInAnyPieceRefuseTheFrame) {
  CompanionMessage m = CompanionMessage::event("agent.turn", {{"turn", std::string(200000, 'x')}});
  const Envelope frame = seal_with_key(kKey, "p1", "d7", 1, 0, m);
  std::string plain;
  for (std::size_t at : {std::size_t{0}, std::size_t{65535}, std::size_t{65536},
                         std::size_t{150000}, frame.ct.size() - 3}) {
    SCOPED_TRACE(at);
    Envelope changed = frame;
    changed.ct[at] = changed.ct[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(open_with_key(kKey, changed, plain), "frame did not authenticate");
    changed = frame;
    changed.ct[at] = '*';
    EXPECT_EQ(open_with_key(kKey, changed, plain), "frame ciphertext was not base64");
  }
  Envelope padded = frame;
  padded.ct[65535] = '=';
  EXPECT_EQ(open_with_key(kKey, padded, plain), "frame ciphertext was not base64");
  Envelope short_frame = frame;
  short_frame.ct = base::base64_encode("fifteen bytes..");
  EXPECT_EQ(open_with_key(kKey, short_frame, plain), "frame did not authenticate");
}

}  // namespace
}  // namespace qor::companion
