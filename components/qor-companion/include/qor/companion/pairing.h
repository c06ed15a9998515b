#pragma once

// Pairing a phone: the offer the page shows as a QR code, the checks of the phone's answer, the
// key agreement (ECDH on P-256, HKDF-SHA256) with its six-digit code, and the paired device made
// when the user confirms.

#include <optional>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"
#include "qor/companion/device_store.h"
#include "qor/companion/wire.h"

namespace qor::companion {

// The fixed 16-byte label of the protocol, shared with every phone: the domain of the proof, of
// the salt and of every key label.
inline constexpr std::string_view kProtocolLabel = "qzk-companion/v1";
static_assert(kProtocolLabel.size() == 16);

struct PairingOffer {
  std::string install;
  std::string pk;   // 130 lower-case hex digits
  std::string ots;  // 64 lower-case hex digits
  std::string relay;
};
// {"v":1,"install","pk","ots","relay"} in that order.
std::string pairing_offer_json(const PairingOffer& offer);

struct PairingAnswer {
  std::string device;
  std::string name;  // as the phone sent it
  std::string phone_key;
  std::string sas;
  std::string key_to_phone;
  std::string key_to_desk;
};

struct PairingSlot {
  std::string desk_secret;
  std::string one_time_secret;
  std::optional<PairingAnswer> answer;
};

struct DerivedKeys {
  std::string sas;
  std::string key_to_phone;
  std::string key_to_desk;
};

// The first 8 bytes of SHA-256 over the phone's key, as 16 lower-case hex digits.
std::string device_id_of(std::string_view phone_key);
// HMAC-SHA256 under the one-time secret over the label followed by the phone's key.
std::string pair_digest(std::string_view one_time_secret, std::string_view phone_key);
// The keys and code both ends derive from the shared secret.
DerivedKeys derive_keys(std::string_view shared_secret, std::string_view install,
                        std::string_view desk_public, std::string_view phone_key);
// The six-digit code of 8 HKDF bytes: big-endian, modulo 1,000,000, zero-padded.
std::string sas_of(std::string_view eight_bytes);

// A fresh slot and its offer. The secrets are drawn here, before the caller takes any lock.
std::pair<PairingSlot, PairingOffer> pairing_begin(std::string install, std::string relay);

// The checks of a phone's answer against the open slot, in their fixed order; the refusal text
// of the first that fails.
base::Outcome<PairingAnswer> pairing_answer(const PairingSlot* slot, std::string_view install,
                                            const PairRequest& pair);

// The display name as it is kept: control characters dropped, the first 48 characters, white
// space trimmed; "a phone" when nothing is left.
std::string clean_device_name(std::string_view name);

// The paired device of a confirmed answer (keys in the store's stored form, epochs 0), or
// nothing when the store could not protect the keys.
std::optional<PairedDevice> pairing_device(const PairingAnswer& answer, const DeviceStore& store,
                                           std::uint64_t now_secs);

}  // namespace qor::companion
