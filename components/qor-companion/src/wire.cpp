/*
 * Converts between JSON text and two families of values: the relay messages held in Wire, told
 * apart by their "t" member, and the companion messages, which have short keys and no tag.
 * Decoding a relay message reads the text twice: read_tag finds the kind, then read_variant fills
 * that type's members through read_members. The readers report bad input by throwing, and guarded
 * turns that into a failed result for the public decode functions. Encoding goes through
 * JsonWriter, and a frame can also be written in two parts around a ciphertext that the caller
 * appends itself.
 */
#include "qor/companion/wire.h"

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "qor/base/json_writer.h"

namespace qor::companion {
namespace {

using base::JsonIn;
using base::JsonKind;
using base::JsonWriter;

// The position of a tag here is its case number in read_wire, so the two must change together.
// WireWriter spells the same tags out again for encoding.
constexpr std::array<std::string_view, 6> kTags = {"desk",  "phone", "pair",
                                                   "frame", "peer",  "error"};

// Reads the members of the object whose "{" was taken: each name in `keys` at most once (a
// second one fails as a duplicate), calling read(i) for keys[i]; other names are skipped. After
// the object, a key whose bit is in `required` and that never came fails as missing.
template <std::size_t N, class Read>
void read_members(JsonIn& in, const std::array<std::string_view, N>& keys, std::uint32_t required,
                  Read&& read) {
  // One bit for each key, by its position in the list: with "install" and "token" both read, seen
  // is 3. The mask has 32 bits, which bounds how many keys a list may hold.
  std::uint32_t seen = 0;
  while (auto key = in.next_key()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (*key != keys[i]) continue;
      if (seen & (1u << i)) in.fail("duplicate field `" + std::string(keys[i]) + "`");
      seen |= 1u << i;
      read(i);
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if ((required & (1u << i)) && !(seen & (1u << i))) {
      in.fail("missing field `" + std::string(keys[i]) + "`");
    }
  }
}

// The tag of a relay message: the one "t" member, wherever it stands.
std::size_t read_tag(std::string_view text) {
  // A pass of its own, because the tag may stand after the members whose meaning depends on it.
  base::JsonTextReader in(text, kMaxWireDepth);
  if (in.peek() != JsonKind::object) in.fail_invalid_type("a relay message object");
  in.begin_object();
  std::optional<std::string> tag;
  while (auto key = in.next_key()) {
    // The value is left unread, and next_key moves past it.
    if (*key != "t") continue;
    if (tag) in.fail("duplicate field `t`");
    tag = in.read_string("a relay message tag");
  }
  in.finish();
  if (!tag) in.fail("missing field `t`");
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (*tag == kTags[i]) return i;
  }
  std::string expected;
  for (auto name : kTags) expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
  // Nothing is returned after this call, so the function relies on fail throwing.
  in.fail("unknown variant `" + *tag + "`, expected one of " + expected);
}

template <std::size_t N, class Read>
void read_variant(std::string_view text, const std::array<std::string_view, N>& keys, Read&& read) {
  // A new reader starts again at the beginning of the text. The opening needs no check of its kind
  // here, since read_tag has already refused anything but an object.
  base::JsonTextReader in(text, kMaxWireDepth);
  in.begin_object();
  // Every listed key is required: six keys give the mask 63. The "t" member is not listed, so it
  // is skipped like an unknown name.
  read_members(in, keys, (1u << N) - 1, [&](std::size_t i) { read(in, i); });
  in.finish();
}

// `ct_in_place`: where a frame's ciphertext is viewed in the text, or null to copy it.
Wire read_wire(std::string_view text, std::string_view* ct_in_place) {
  switch (read_tag(text)) {
    case 0: {
      DeskHello m;
      read_variant(
          text, std::array<std::string_view, 2>{"install", "token"},
          [&](JsonIn& in, std::size_t i) { (i == 0 ? m.install : m.token) = in.read_string(); });
      return m;
    }
    case 1: {
      PhoneHello m;
      read_variant(
          text, std::array<std::string_view, 2>{"install", "device"},
          [&](JsonIn& in, std::size_t i) { (i == 0 ? m.install : m.device) = in.read_string(); });
      return m;
    }
    case 2: {
      PairRequest m;
      // The order must match the key list below, as the index of the key picks the string to fill.
      std::array<std::string*, 4> fields = {&m.device, &m.name, &m.pk, &m.proof};
      read_variant(text, std::array<std::string_view, 4>{"device", "name", "pk", "proof"},
                   [&](JsonIn& in, std::size_t i) { *fields[i] = in.read_string(); });
      return m;
    }
    case 3: {
      Envelope m;
      read_variant(text, std::array<std::string_view, 6>{"v", "to", "from", "epoch", "ctr", "ct"},
                   [&](base::JsonTextReader& in, std::size_t i) {
                     switch (i) {
                       case 0:
                         m.v = in.read_u32();
                         break;
                       case 1:
                         m.to = in.read_string();
                         break;
                       case 2:
                         m.from = in.read_string();
                         break;
                       case 3:
                         m.epoch = in.read_u32();
                         break;
                       case 4:
                         m.ctr = in.read_u64();
                         break;
                       default:
                         // A large ciphertext need not be copied when the caller can use a view
                         // into the text. If the reader cannot give one that lies in the text, the
                         // string is copied into m.ct and the view stays as it was, so a caller
                         // looks at m.ct first and takes the view when that is empty.
                         if (ct_in_place) {
                           bool in_text = false;
                           std::string_view ct = in.read_string_view(in_text);
                           if (in_text) {
                             *ct_in_place = ct;
                           } else {
                             m.ct = std::string(ct);
                           }
                         } else {
                           m.ct = in.read_string();
                         }
                         break;
                     }
                   });
      return m;
    }
    case 4: {
      PeerNotice m;
      read_variant(text, std::array<std::string_view, 2>{"device", "online"},
                   [&](JsonIn& in, std::size_t i) {
                     if (i == 0) {
                       m.device = in.read_string();
                     } else {
                       m.online = in.read_bool();
                     }
                   });
      return m;
    }
    // Only index 5, "error", gets here, as read_tag returns nothing above it.
    default: {
      RelayError m;
      read_variant(text, std::array<std::string_view, 1>{"reason"},
                   [&](JsonIn& in, std::size_t) { m.reason = in.read_string(); });
      return m;
    }
  }
}

CompanionMessage read_message(std::string_view bytes) {
  base::JsonTextReader in(bytes, kMaxWireDepth);
  if (in.peek() != JsonKind::object) in.fail_invalid_type("a companion message object");
  in.begin_object();
  CompanionMessage m;
  // The mask 1u makes "k" the only required key; the others may be left out.
  read_members(in, std::array<std::string_view, 5>{"k", "id", "m", "p", "e"}, 1u,
               [&](std::size_t i) {
                 // A null counts as an absent value for all keys but "k", whose null goes on to
                 // read_string as a value of the wrong kind. The key is still marked as seen, so
                 // "id" given first as null and then as 5 fails as a duplicate.
                 if (in.peek() == JsonKind::null && i != 0) {
                   in.read_null();
                   return;
                 }
                 switch (i) {
                   case 0:
                     m.kind = in.read_string();
                     break;
                   case 1:
                     m.id = in.read_u64();
                     break;
                   case 2:
                     m.method = in.read_string();
                     break;
                   case 3:
                     m.payload = in.read_any();
                     break;
                   default:
                     m.error = in.read_string();
                     break;
                 }
               });
  in.finish();
  return m;
}

// A frame's fields up to its ciphertext, whose key comes last.
void write_frame_head(JsonWriter& w, std::uint32_t v, std::string_view to, std::string_view from,
                      std::uint32_t epoch, std::uint64_t ctr) {
  // Shared by the Envelope writer and frame_text_open, so both ways of making a frame give the
  // same members in the same order.
  w.key("t").string("frame").key("v").number(v).key("to").string(to);
  w.key("from").string(from).key("epoch").number(epoch).key("ctr").number(ctr);
  w.key("ct");
}

// Writes the members of whichever message the variant holds; wire_encode_into opens and closes the
// object around them.
struct WireWriter {
  JsonWriter& w;
  void operator()(const DeskHello& m) const {
    w.key("t").string("desk").key("install").string(m.install).key("token").string(m.token);
  }
  void operator()(const PhoneHello& m) const {
    w.key("t").string("phone").key("install").string(m.install).key("device").string(m.device);
  }
  void operator()(const PairRequest& m) const {
    w.key("t").string("pair").key("device").string(m.device).key("name").string(m.name);
    w.key("pk").string(m.pk).key("proof").string(m.proof);
  }
  void operator()(const Envelope& m) const {
    write_frame_head(w, m.v, m.to, m.from, m.epoch, m.ctr);
    w.string(m.ct);
  }
  void operator()(const PeerNotice& m) const {
    w.key("t").string("peer").key("device").string(m.device).key("online").boolean(m.online);
  }
  void operator()(const RelayError& m) const {
    w.key("t").string("error").key("reason").string(m.reason);
  }
};

template <class Read>
auto guarded(Read&& read) -> base::JsonResult<decltype(read())> {
  using T = decltype(read());
  // Only JsonError becomes a failed result. Any other exception, such as a failed allocation,
  // passes on to the caller.
  try {
    return read();
  } catch (const base::JsonError& error) {
    return base::JsonResult<T>::failure(error.what());
  }
}

}  // namespace

std::string wire_encode(const Wire& wire) {
  std::string out;
  wire_encode_into(wire, out);
  return out;
}

void wire_encode_into(const Wire& wire, std::string& out) {
  // The caller's string is moved into the writer and comes back as the result, so its storage can
  // serve again.
  JsonWriter w(JsonWriter::Layout::compact, std::move(out));
  w.begin_object();
  std::visit(WireWriter{w}, wire);
  w.end_object();
  out = std::move(w).take();
}

// Starts a frame and leaves it open inside the ciphertext string, ending in "ct":" with no closing
// quote. The caller must then append the Base64 text and call frame_text_close, in that order;
// until then the text is not valid JSON.
void frame_text_open(std::uint32_t v, std::string_view to, std::string_view from,
                     std::uint32_t epoch, std::uint64_t ctr, std::string& out) {
  JsonWriter w(JsonWriter::Layout::compact, std::move(out));
  w.begin_object();
  write_frame_head(w, v, to, from, epoch, ctr);
  out = std::move(w).take();
  // Base64 is plain ASCII that needs no escape: it goes in as it is made, with no string of its
  // own and no scan.
  out += '"';
}

void frame_text_close(std::string& out) { out += "\"}"; }

base::JsonResult<Wire> wire_decode(std::string_view text) {
  return guarded([&] { return read_wire(text, nullptr); });
}

base::JsonResult<Wire> wire_decode_in_place(std::string_view text, std::string_view& ct) {
  // Cleared first, so a message that is no frame leaves no view from an earlier call. The view
  // points into text and is good only while that storage lives unchanged. It may already be set
  // when a later member fails, so it means something only with a successful result.
  ct = {};
  return guarded([&] { return read_wire(text, &ct); });
}

std::string message_encode(const CompanionMessage& m) {
  std::string out;
  message_encode_into(m, out);
  return out;
}

void message_encode_into(const CompanionMessage& m, std::string& out) {
  JsonWriter w(JsonWriter::Layout::compact, std::move(out));
  w.begin_object().key("k").string(m.kind);
  if (m.id) w.key("id").number(*m.id);
  if (m.method) w.key("m").string(*m.method);
  // A null payload is left out just like a missing one, which matches read_message: there a null
  // "p" also leaves the payload unset. A payload holding null therefore comes back from a round
  // trip as no payload.
  if (m.payload && !m.payload->is_null()) w.key("p").value(*m.payload);
  if (m.error) w.key("e").string(*m.error);
  w.end_object();
  out = std::move(w).take();
}

base::JsonResult<CompanionMessage> message_decode(std::string_view bytes) {
  return guarded([&] { return read_message(bytes); });
}

}  // namespace qor::companion
