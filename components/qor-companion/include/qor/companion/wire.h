#pragma once

// The relay's messages: one compact JSON object per WebSocket text message, its kind in "t".
// Frames carry a sealed inner message between the desk and one phone; the routing fields beside
// it are what the relay may read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/base/json_reader.h"
#include "qor/desk/routing.h"

namespace qor::companion {

// The inner message between the desk and one phone: "req" from a phone, "res" and "evt" from the
// desk. The desk and the hook server share the type.
using CompanionMessage = desk::PeerMessage;

struct DeskHello {
  std::string install;
  std::string token;
};
struct PhoneHello {
  std::string install;
  std::string device;
};
struct PairRequest {
  std::string device;
  std::string name;
  std::string pk;
  std::string proof;
};
struct Envelope {
  std::uint32_t v = 1;
  std::string to;
  std::string from;
  std::uint32_t epoch = 0;
  std::uint64_t ctr = 0;
  std::string ct;
};
// A frame's fields as its opening reads them, viewed where they lie.
struct FrameView {
  FrameView(const Envelope& e)  // NOLINT(google-explicit-constructor): every envelope is one
      : v(e.v), to(e.to), from(e.from), epoch(e.epoch), ctr(e.ctr), ct(e.ct) {}
  std::uint32_t v = 1;
  std::string_view to;
  std::string_view from;
  std::uint32_t epoch = 0;
  std::uint64_t ctr = 0;
  std::string_view ct;
};
struct PeerNotice {
  std::string device;
  bool online = false;
};
struct RelayError {
  std::string reason;
};

// In tag order: desk, phone, pair, frame, peer, error.
using Wire = std::variant<DeskHello, PhoneHello, PairRequest, Envelope, PeerNotice, RelayError>;

// The deepest nesting of arrays and objects a relay text or an inner message may have (the
// outer object is level 1).
inline constexpr std::size_t kMaxWireDepth = 127;

// The compact JSON text of `wire`: "t" first, then the fields in their fixed order.
std::string wire_encode(const Wire& wire);
// The same into `out`, whose content it replaces and whose storage it reuses.
void wire_encode_into(const Wire& wire, std::string& out);

// The relay text of a frame, written around its ciphertext: frame_text_open puts into `out` (its
// content replaced, its storage reused) everything before the base64 of the ciphertext, which the
// caller appends as it is made, and frame_text_close what follows it. The whole is the text
// wire_encode gives for the frame.
void frame_text_open(std::uint32_t v, std::string_view to, std::string_view from,
                     std::uint32_t epoch, std::uint64_t ctr, std::string& out);
void frame_text_close(std::string& out);

// One relay text: exactly one object (whitespace around it allowed), "t" once anywhere in it,
// every field of its kind once and of its exact type; other keys are ignored.
base::JsonResult<Wire> wire_decode(std::string_view text);
// The same, except that a frame's ciphertext, which runs to hundreds of KiB, is not copied out of
// the text: `ct` views it there (the text must outlive the view) and the frame's own ct is left
// empty. A ciphertext the text writes with escapes, which no writer here does, goes into the
// frame's ct as wire_decode puts it, and `ct` is left empty.
base::JsonResult<Wire> wire_decode_in_place(std::string_view text, std::string_view& ct);

// The inner message as compact JSON with its keys in the order k, id, m, p, e; absent fields
// are left out, and "p" is written with its members in ascending order of name.
std::string message_encode(const CompanionMessage& message);
// The same into `out`, whose content it replaces and whose storage it reuses.
void message_encode_into(const CompanionMessage& message, std::string& out);

// The opened bytes of a frame: one object with "k" (a string); "id" an unsigned 64-bit integer,
// "m" and "e" strings, "p" any value; null reads as absent; each key at most once.
base::JsonResult<CompanionMessage> message_decode(std::string_view bytes);

}  // namespace qor::companion
