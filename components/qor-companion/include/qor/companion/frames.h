#pragma once

// Sealing an inner message into a frame for one phone, and opening a phone's frame with the
// replay rule. Under one key no (epoch, counter) pair is ever sealed twice, and no frame is
// accepted twice, across reconnects, restarts and power loss.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/companion/device_store.h"
#include "qor/companion/wire.h"

namespace qor::companion {

// The send counter of one phone for the current relay connection (memory only).
struct SendState {
  std::uint32_t epoch = 0;
  std::uint64_t next = 0;
};
using SendStates = std::map<std::string, SendState, std::less<>>;

// The 12-byte nonce: the epoch as 4 bytes and the counter as 8 bytes, both big-endian.
std::string frame_nonce(std::uint32_t epoch, std::uint64_t counter);
// "1|to|from|epoch|ctr" with the version `v` first.
std::string frame_associated_data(std::uint32_t v, std::string_view to, std::string_view from,
                                  std::uint32_t epoch, std::uint64_t counter);

// The relay text of the frame of `message` for `device` into `text` (its content replaced, its
// storage reused), advancing the device's send state; false, and `text` of no use, when the
// device is not paired, its keys do not read, it has no send state (one is made only at a relay
// connection, whose epoch is on disk, or at pairing), or its epoch or counter is at the top.
bool seal_frame(const DeviceStore& store, std::string_view install, SendStates& send,
                std::string_view device, const CompanionMessage& message, std::string& text);

// Seals with the raw key, advancing nothing (the phone's side, and tests).
Envelope seal_with_key(std::string_view key, std::string_view to, std::string_view from,
                       std::uint32_t epoch, std::uint64_t counter, const CompanionMessage& message);
// The same frame as its relay text, into `text` (its content replaced, its storage reused).
void seal_text_with_key(std::string_view key, std::string_view to, std::string_view from,
                        std::uint32_t epoch, std::uint64_t counter, const CompanionMessage& message,
                        std::string& text);
// Opens a frame with the raw key into `plain` (its content replaced, its storage reused),
// checking version, base64 and tag only; gives the refusal text when the frame does not open.
std::optional<std::string> open_with_key(std::string_view key, const FrameView& frame,
                                         std::string& plain);

// The outcome of opening a phone's frame.
struct Opened {
  // The refusal text when the frame was not accepted.
  std::optional<std::string> refused;
  // The inner message of an accepted frame. An accepted frame whose plaintext does not read has
  // neither: it is refused as unreadable, its acceptance still recorded.
  std::optional<CompanionMessage> message;
};

// Opens `frame` from a paired phone: device known, keys readable, replay rule, version, base64,
// tag. An accepted frame raises the phone's stored (epoch, counter) and lastSeen, and is saved
// before the frame is acted on: a frame whose acceptance could not be written is refused, so a
// power loss cannot make it acceptable twice.
Opened open_frame(DeviceStore& store, const FrameView& frame, std::uint64_t now_secs);

}  // namespace qor::companion
