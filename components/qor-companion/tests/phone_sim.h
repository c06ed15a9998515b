#pragma once

// A phone for tests: its own P-256 key, the pairing answer it gives to an offer, and frames it
// seals to the desk and opens from it, with the same derivation as the desk.

#include <optional>
#include <string>

#include "qor/base/hex.h"
#include "qor/companion/crypto.h"
#include "qor/companion/frames.h"
#include "qor/companion/pairing.h"
#include "qor/companion/wire.h"

namespace qor::companion::testing {

struct PhoneSim {
  std::string secret = p256_random_secret();
  std::string pub = p256_public_key(secret);
  std::string id = device_id_of(pub);
  std::string install;
  DerivedKeys keys;
  std::uint32_t epoch = 0;
  std::uint64_t counter = 0;

  // The phone's "pair" message for `offer`; it derives its keys and code as it answers.
  PairRequest answer(const PairingOffer& offer, std::string name = "Pixel") {
    install = offer.install;
    std::string desk_pub = *base::hex_decode(offer.pk);
    std::string ots = *base::hex_decode(offer.ots);
    keys = derive_keys(*p256_ecdh(secret, desk_pub), install, desk_pub, pub);
    return PairRequest{id, std::move(name), base::hex_lower(pub),
                       base::hex_lower(pair_digest(ots, pub))};
  }

  // The next frame to the desk, as relay text.
  std::string frame(const CompanionMessage& message) {
    return wire_encode(seal_with_key(keys.key_to_desk, install, id, epoch, counter++, message));
  }
  std::string request(std::uint64_t request_id, std::string method, nlohmann::json params) {
    return frame(CompanionMessage{"req", request_id, std::move(method), std::move(params), {}});
  }
  // A new epoch, as the phone starts one at every connection of its own.
  void next_epoch() {
    ++epoch;
    counter = 0;
  }

  // The message of a frame the desk sealed for this phone.
  std::optional<CompanionMessage> open(const Envelope& frame) const {
    std::string plain;
    if (open_with_key(keys.key_to_phone, frame, plain)) return std::nullopt;
    auto message = message_decode(plain);
    if (!message) return std::nullopt;
    return *message;
  }
};

}  // namespace qor::companion::testing
