/*
 * Runs the desktop side of pairing with a phone. pairing_begin makes a slot of secrets to keep and
 * an offer to show; pairing_answer checks the phone's reply against that slot and derives the
 * frame keys and a six-digit code; pairing_device turns the accepted answer into a record for the
 * store. Nothing here inserts or saves that record, so the caller does both.
 */
#include "qor/companion/pairing.h"

#include <string>

#include "qor/base/hex.h"
#include "qor/base/hmac.h"
#include "qor/base/json_writer.h"
#include "qor/base/random.h"
#include "qor/base/utf8.h"
#include "qor/companion/crypto.h"

namespace qor::companion {

// The text carries the one-time secret, and knowing that secret is what pairing_answer accepts as
// evidence that the phone saw the offer.
std::string pairing_offer_json(const PairingOffer& offer) {
  base::JsonWriter w;
  w.begin_object().key("v").number(1).key("install").string(offer.install);
  w.key("pk").string(offer.pk).key("ots").string(offer.ots).key("relay").string(offer.relay);
  w.end_object();
  return std::move(w).take();
}

// The id is the first 8 bytes of the hash, as 16 hex digits. The temporary digest lives until the
// full expression ends, so the view into it stays valid.
std::string device_id_of(std::string_view phone_key) {
  return base::hex_lower(std::string_view(sha256(phone_key)).substr(0, 8));
}

// Takes the raw bytes of secret and key, not the hex the offer carries.
std::string pair_digest(std::string_view one_time_secret, std::string_view phone_key) {
  std::string message(kProtocolLabel);
  message.append(phone_key);
  return base::hmac_sha256(one_time_secret, message);
}

// Reads the bytes as a big-endian number and keeps its last six decimal digits, padded with zeros.
// Bytes ending in 0f 42 47 after five zero bytes give 1000007, then 7, then "000007". The
// remainder has at most six digits, so the padding length cannot go below zero.
std::string sas_of(std::string_view eight_bytes) {
  std::uint64_t n = 0;
  for (unsigned char c : eight_bytes.substr(0, 8)) n = (n << 8) | c;
  std::string digits = std::to_string(n % 1000000);
  return std::string(6 - digits.size(), '0') + digits;
}

// The salt covers the install id and both public keys, so a difference in any of them changes the
// keys and the code. The phone must join the same parts in the same order to arrive at the same
// keys.
DerivedKeys derive_keys(std::string_view shared_secret, std::string_view install,
                        std::string_view desk_public, std::string_view phone_key) {
  std::string ikm = sha256(shared_secret);
  std::string salt_input(kProtocolLabel);
  salt_input.append(install).append(desk_public).append(phone_key);
  std::string prk = hkdf_extract(sha256(salt_input), ikm);
  // Each label gives separate output from one prk, so the two directions never share a key and the
  // code shown to people is not a piece of either.
  auto expand = [&](std::string_view label, std::size_t length) {
    std::string info(kProtocolLabel);
    info.append(" ").append(label);
    return hkdf_expand(prk, info, length);
  };
  DerivedKeys keys;
  keys.key_to_phone = expand("desk->phone", 32);
  keys.key_to_desk = expand("phone->desk", 32);
  keys.sas = sas_of(expand("sas", 8));
  return keys;
}

std::pair<PairingSlot, PairingOffer> pairing_begin(std::string install, std::string relay) {
  PairingSlot slot;
  slot.desk_secret = p256_random_secret();
  slot.one_time_secret = base::random_bytes(32);
  PairingOffer offer;
  offer.install = std::move(install);
  offer.pk = base::hex_lower(p256_public_key(slot.desk_secret));
  offer.ots = base::hex_lower(slot.one_time_secret);
  offer.relay = std::move(relay);
  return {std::move(slot), std::move(offer)};
}

// The proof is checked before the id and the key agreement, so a sender who lacks the one-time
// secret gets no further.
base::Outcome<PairingAnswer> pairing_answer(const PairingSlot* slot, std::string_view install,
                                            const PairRequest& pair) {
  using Result = base::Outcome<PairingAnswer>;
  if (!slot) return Result::failure("nobody is pairing right now");
  auto phone_key = base::hex_decode(pair.pk);
  if (!phone_key) return Result::failure("the public key was not hex");
  auto proof = base::hex_decode(pair.proof);
  if (!proof) return Result::failure("the proof was not hex");
  std::string expected = pair_digest(slot->one_time_secret, *phone_key);
  // The comparison takes constant time so that its duration does not tell how many leading bytes
  // of a guess were right.
  if (proof->size() != expected.size() || !base::constant_time_equal(*proof, expected)) {
    return Result::failure("that phone did not scan this QR");
  }
  if (pair.device != device_id_of(*phone_key)) {
    return Result::failure("the device id does not match the key it sent");
  }
  auto shared = p256_ecdh(slot->desk_secret, *phone_key);
  if (!shared) {
    return Result::failure("the phone sent an unusable key: not a valid P-256 public key");
  }
  // The desktop's public key is computed again from the slot's secret, giving the raw bytes whose
  // hex went into the offer.
  DerivedKeys keys = derive_keys(*shared, install, p256_public_key(slot->desk_secret), *phone_key);
  PairingAnswer answer;
  answer.device = pair.device;
  answer.name = pair.name;
  answer.phone_key = std::move(*phone_key);
  answer.sas = std::move(keys.sas);
  answer.key_to_phone = std::move(keys.key_to_phone);
  answer.key_to_desk = std::move(keys.key_to_desk);
  return Result::success(std::move(answer));
}

// The limit of 48 counts kept characters, not bytes, and skipped control characters do not use it
// up. Trimming comes last, so a name of only spaces also ends as "a phone".
std::string clean_device_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size() && count < 48;) {
    // next_scalar moves i forward itself, which is why the loop has no step and the continue below
    // cannot stall.
    char32_t c = base::next_scalar(name, &i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    base::utf8_append(kept, c);
    ++count;
  }
  std::string cleaned(base::utf8_trim(kept));
  return cleaned.empty() ? "a phone" : cleaned;
}

// The last-seen time, epochs and peer counter keep their defaults, so a repeated pairing starts
// afresh.
std::optional<PairedDevice> pairing_device(const PairingAnswer& answer, const DeviceStore& store,
                                           std::uint64_t now_secs) {
  PairedDevice d;
  d.id = device_id_of(answer.phone_key);
  d.name = clean_device_name(answer.name);
  d.public_key = base::hex_lower(answer.phone_key);
  d.paired_at = now_secs;
  auto to_phone = store.store_key(answer.key_to_phone);
  auto to_desk = store.store_key(answer.key_to_desk);
  // A key that could not be sealed drops the whole device, since keys needs both.
  if (!to_phone || !to_desk) return std::nullopt;
  d.key_to_phone = std::move(*to_phone);
  d.key_to_desk = std::move(*to_desk);
  return d;
}

}  // namespace qor::companion
