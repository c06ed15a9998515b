/*
 * Follows a pairing from the offer to the stored device. pairing_begin yields a slot the desk
 * keeps and an offer the phone scans; the simulated phone answers, pairing_answer checks that
 * answer against the slot and derives the keys and code, and pairing_device turns the result into
 * a store entry. Fixed keys pin the derivation and the frame format, since a simulated phone
 * sharing the desk's code would agree with it even if both changed.
 */
#include "qor/companion/pairing.h"

#include <gtest/gtest.h>

#include "phone_sim.h"
#include "qor/base/base64.h"
#include "qor/base/hex.h"
#include "qor/companion/crypto.h"

namespace qor::companion {
namespace {

using base::hex_lower;
using testing::PhoneSim;

std::string unhex(std::string_view hex) { return *base::hex_decode(hex); }

// The RFC 5903 keys as desk (i) and phone (r), install "d7": keys, code and one sealed frame
// computed independently of this code.
TEST(CompanionPairing, GoldenKeysCodeAndSealedFrame) {
  std::string desk =
      p256_public_key(unhex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433"));
  std::string phone =
      p256_public_key(unhex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53"));
  std::string shared = unhex("d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  // The desk's key goes before the phone's, and PhoneSim::answer keeps the same order; the two
  // sides would otherwise derive different keys.
  DerivedKeys keys = derive_keys(shared, "d7", desk, phone);
  EXPECT_EQ(hex_lower(keys.key_to_phone),
            "2d4c19f3951ee58241b15f3fe1957377bdebae4437dd152b7d9e29654c08a52d");
  EXPECT_EQ(hex_lower(keys.key_to_desk),
            "710bb8d224b6ad3d6ec95f5a1c03d755d5c8d189c4216e1e1b5ac6b3e934e283");
  EXPECT_EQ(keys.sas, "854613");
  EXPECT_EQ(device_id_of(phone), "849d64ca5e620d76");

  // Epoch 4 and counter 9 go into the nonce and the associated data, so changing either changes
  // the ciphertext. The base64 below is 34 bytes: 18 of message and 16 of tag.
  Envelope frame =
      seal_with_key(keys.key_to_phone, "p1", "d7", 4, 9, CompanionMessage{"res", 7, {}, {}, {}});
  EXPECT_EQ(frame.ct, "7op5Z3oU5TzrTfmnJfrjxXud4qbFFv7lZk8RBHgyrs8syA==");
  // Sealed straight into relay text, over a text that held something longer.
  std::string text(500, 'x');
  seal_text_with_key(keys.key_to_phone, "p1", "d7", 4, 9, CompanionMessage{"res", 7, {}, {}, {}},
                     text);
  EXPECT_EQ(text, R"({"t":"frame","v":1,"to":"p1","from":"d7","epoch":4,"ctr":9,)"
                  R"("ct":"7op5Z3oU5TzrTfmnJfrjxXud4qbFFv7lZk8RBHgyrs8syA=="})");
}

// The code is the 8 bytes read as a big-endian number, modulo 1,000,000 and padded to six digits.
TEST(CompanionPairing, CodeKeepsLeadingZeros) {
  EXPECT_EQ(sas_of(std::string(8, '\0')), "000000");
  // 0x00000000000f4241 = 1,000,001.
  EXPECT_EQ(sas_of(unhex("00000000000f4241")), "000001");
  // Read as unsigned this is 18446744073709551615, whose last six digits are the code.
  EXPECT_EQ(sas_of(unhex("ffffffffffffffff")), "551615");
}

TEST(CompanionPairing, PhoneAndDeskAgree) {
  auto [slot, offer] = pairing_begin("inst", "wss://relay/companion");
  EXPECT_EQ(pairing_offer_json(offer).substr(0, 24), R"({"v":1,"install":"inst",)");
  // The offer carries hex: 130 digits for the 65-byte point, 64 for the 32-byte one-time secret.
  EXPECT_EQ(offer.pk.size(), 130u);
  EXPECT_EQ(offer.ots.size(), 64u);
  PhoneSim phone;
  auto answer = pairing_answer(&slot, "inst", phone.answer(offer, "Pixel\n8"));
  ASSERT_TRUE(answer) << answer.error();
  // The two sides compute the code separately, so equal codes mean they saw the same keys and
  // install id.
  EXPECT_EQ(answer.value().sas, phone.keys.sas);
  EXPECT_EQ(answer.value().key_to_phone, phone.keys.key_to_phone);
  EXPECT_EQ(answer.value().key_to_desk, phone.keys.key_to_desk);
  EXPECT_EQ(answer.value().device, phone.id);
  // The answer still has the name as sent, line break included; cleaning happens later, in
  // pairing_device.
  EXPECT_EQ(answer.value().name, "Pixel\n8");
}

TEST(CompanionPairing, AnswerChecksInOrder) {
  auto [slot, offer] = pairing_begin("inst", "ws://127.0.0.1/");
  // Has its own one-time secret, so a proof made for the other offer must fail against this slot.
  auto [old_slot, old_offer] = pairing_begin("inst", "ws://127.0.0.1/");
  PhoneSim phone;
  PairRequest good = phone.answer(offer);
  // Works on a copy, so each case differs from the good answer in a single field and the refusal
  // can be tied to it.
  auto with = [&](auto change) {
    PairRequest r = good;
    change(r);
    return r;
  };
  // The prefix 05 is no SEC 1 form, but the digits are valid hex, so it gets past the hex check.
  std::string bad_point = "05" + good.pk.substr(2);
  // A proof of 62 or 66 digits is still valid hex, so it is refused as a wrong proof and not as
  // bad hex. The non-ASCII key swaps two digits for a two-byte character, which keeps its length
  // at 130.
  struct Case {
    const char* name;
    const PairingSlot* slot;
    PairRequest pair;
    const char* refusal;
  } cases[] = {
      {"no slot", nullptr, good, "nobody is pairing right now"},
      {"odd pk", &slot, with([](auto& r) { r.pk += "0"; }), "the public key was not hex"},
      {"non-hex pk", &slot, with([](auto& r) { r.pk[3] = 'g'; }), "the public key was not hex"},
      {"non-ascii pk", &slot, with([](auto& r) { r.pk = "\xc3\xa9" + r.pk.substr(2); }),
       "the public key was not hex"},
      {"non-hex proof", &slot, with([](auto& r) { r.proof[0] = 'x'; }), "the proof was not hex"},
      {"short proof", &slot, with([](auto& r) { r.proof.resize(62); }),
       "that phone did not scan this QR"},
      {"long proof", &slot, with([](auto& r) { r.proof += "00"; }),
       "that phone did not scan this QR"},
      {"earlier offer", &old_slot, good, "that phone did not scan this QR"},
      {"upper-case id", &slot, with([](auto& r) {
         for (auto& c : r.device) c = static_cast<char>(std::toupper(c));
       }),
       "the device id does not match the key it sent"},
  };
  for (const auto& c : cases) {
    auto r = pairing_answer(c.slot, "inst", c.pair);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.refusal) << c.name;
  }

  // A key that is hex but no point passes the proof and id checks and fails at the agreement.
  std::string not_point = *base::hex_decode(bad_point);
  // Id and proof are computed over the bad key itself with this slot's secret.
  PairRequest unusable{device_id_of(not_point), "x", bad_point,
                       hex_lower(pair_digest(slot.one_time_secret, not_point))};
  auto r = pairing_answer(&slot, "inst", unusable);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the phone sent an unusable key: not a valid P-256 public key");
}

// Control characters are removed, not turned into spaces, so "Anna\r\nforged line" closes up into
// one word. White space at the ends goes too, including the Unicode em space, as does the two-byte
// control U+0085. 60 letters are cut to 48, and a name with nothing left becomes "a phone".
TEST(CompanionPairing, NameCleaning) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x01\x02  \t ", "a phone"},
      {"", "a phone"},
      {"Anna\r\nforged line", "Annaforged line"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {"  Jo\xc2\x85 ", "Jo"},
      {"\xe2\x80\x83Zoë\xe2\x80\x83", "Zoë"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_device_name(c.in), c.out) << c.in;
}

TEST(CompanionPairing, ConfirmedDeviceHasFreshCountersAndStoredKeys) {
  PairingAnswer answer{"id",     "  Pixel ",           std::string(65, '\x04'),
                       "123456", std::string(32, 'a'), std::string(32, 'b')};
  // This store has no protector, and the keys must still come back through keys().
  DeviceStore store;
  auto d = pairing_device(answer, store, 1700000000);
  ASSERT_TRUE(d);
  // The id is computed from the phone's key, not copied from the answer, whose own id here is just
  // "id".
  EXPECT_EQ(d->id, device_id_of(answer.phone_key));
  EXPECT_EQ(d->name, "Pixel");
  EXPECT_EQ(d->public_key, hex_lower(answer.phone_key));
  EXPECT_EQ(d->paired_at, 1700000000u);
  EXPECT_FALSE(d->last_seen);
  EXPECT_EQ(d->epoch, 0u);
  EXPECT_EQ(d->peer_epoch, 0u);
  // Empty, not 0, because the phone's first frame carries counter 0 and must not look like a
  // repeat.
  EXPECT_FALSE(d->peer_counter);
  auto keys = store.keys(*d);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->to_phone, answer.key_to_phone);
}

}  // namespace
}  // namespace qor::companion
