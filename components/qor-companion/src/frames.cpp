#include "qor/companion/frames.h"

#include <algorithm>
#include <string>

#include "qor/base/base64.h"
#include "qor/companion/crypto.h"

namespace qor::companion {
namespace {

// Inner messages run to hundreds of KiB, and each sealed or opened frame passes through one
// buffer of that size. The thread keeps that buffer from frame to frame, so that no frame maps
// and unmaps fresh memory (which costs more than the cipher); one grown past a few MiB is let go.
class FrameBuffer {
 public:
  FrameBuffer() : text_(std::move(kept())) {}
  ~FrameBuffer() {
    if (text_.capacity() <= kKeptBytes) kept() = std::move(text_);
  }
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  std::string& text() { return text_; }

 private:
  static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
  static std::string& kept() {
    thread_local std::string buffer;
    return buffer;
  }
  std::string text_;
};

// Frames are sealed and opened in pieces of this many bytes, each going into base64 (or coming out
// of it) while it is still in the processor's cache from the cipher: whole base64 groups, and
// whole cipher blocks.
constexpr std::size_t kPieceBytes = std::size_t{48} << 10;

// The message is written and sealed in place in `buffer`; the caller turns it into base64 with
// no copy in between.
void seal_into(std::string_view key, std::string_view to, std::string_view from,
               std::uint32_t epoch, std::uint64_t counter, const CompanionMessage& message,
               std::string& buffer) {
  message_encode_into(message, buffer);
  aes_gcm_seal_in_place(key, frame_nonce(epoch, counter),
                        frame_associated_data(1, to, from, epoch, counter), buffer);
}

}  // namespace

std::string frame_nonce(std::uint32_t epoch, std::uint64_t counter) {
  std::string nonce(kGcmNonceBytes, '\0');
  for (int i = 0; i < 4; ++i) nonce[i] = static_cast<char>((epoch >> (8 * (3 - i))) & 0xff);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<char>((counter >> (8 * (7 - i))) & 0xff);
  return nonce;
}

std::string frame_associated_data(std::uint32_t v, std::string_view to, std::string_view from,
                                  std::uint32_t epoch, std::uint64_t counter) {
  std::string aad = std::to_string(v);
  aad.append("|").append(to).append("|").append(from);
  aad.append("|").append(std::to_string(epoch)).append("|").append(std::to_string(counter));
  return aad;
}

Envelope seal_with_key(std::string_view key, std::string_view to, std::string_view from,
                       std::uint32_t epoch, std::uint64_t counter,
                       const CompanionMessage& message) {
  Envelope e;
  e.v = 1;
  e.to = std::string(to);
  e.from = std::string(from);
  e.epoch = epoch;
  e.ctr = counter;
  FrameBuffer buffer;
  seal_into(key, to, from, epoch, counter, message, buffer.text());
  base::base64_append(e.ct, buffer.text());
  return e;
}

void seal_text_with_key(std::string_view key, std::string_view to, std::string_view from,
                        std::uint32_t epoch, std::uint64_t counter, const CompanionMessage& message,
                        std::string& text) {
  FrameBuffer buffer;
  std::string& data = buffer.text();
  message_encode_into(message, data);
  const std::size_t size = data.size();
  data.resize(size + kGcmTagBytes);
  frame_text_open(1, to, from, epoch, counter, text);
  GcmInPlace gcm(GcmInPlace::Direction::seal, key, frame_nonce(epoch, counter),
                 frame_associated_data(1, to, from, epoch, counter));
  std::size_t done = 0;
  for (; done + kPieceBytes <= size; done += kPieceBytes) {
    gcm.update(data.data() + done, kPieceBytes);
    base::base64_append(text, std::string_view(data).substr(done, kPieceBytes));
  }
  gcm.update(data.data() + done, size - done);
  gcm.finish_seal(data.data() + size);
  base::base64_append(text, std::string_view(data).substr(done));
  frame_text_close(text);
}

bool seal_frame(const DeviceStore& store, std::string_view install, SendStates& send,
                std::string_view device, const CompanionMessage& message, std::string& text) {
  const PairedDevice* d = store.find(device);
  if (!d) return false;
  auto keys = store.keys(*d);
  if (!keys) return false;
  auto state = send.find(device);
  // The top epoch and the top counter are never used: past them the pair would wrap or stand
  // still, and repeat a nonce under this key.
  if (state == send.end() || state->second.epoch == kTopEpoch ||
      state->second.next == kTopCounter) {
    return false;
  }
  std::uint64_t counter = state->second.next++;
  seal_text_with_key(keys->to_phone, device, install, state->second.epoch, counter, message, text);
  return true;
}

std::optional<std::string> open_with_key(std::string_view key, const FrameView& frame,
                                         std::string& plain) {
  if (frame.v != 1) return "frame version " + std::to_string(frame.v) + " is not understood";
  const std::string not_base64 = "frame ciphertext was not base64";
  auto size = base::base64_decoded_size(frame.ct);
  if (!size) return not_base64;
  plain.resize(*size);
  // Each piece is opened as soon as it is out of base64; the tag is in the last bytes.
  const std::size_t sealed = *size < kGcmTagBytes ? 0 : *size - kGcmTagBytes;
  GcmInPlace gcm(GcmInPlace::Direction::open, key, frame_nonce(frame.epoch, frame.ctr),
                 frame_associated_data(1, frame.to, frame.from, frame.epoch, frame.ctr));
  constexpr std::size_t kPieceChars = kPieceBytes / 3 * 4;
  std::size_t chars = 0;
  std::size_t bytes = 0;
  while (chars < frame.ct.size()) {
    std::string_view piece = frame.ct.substr(chars, kPieceChars);
    chars += piece.size();
    const bool last = chars == frame.ct.size();
    if (!last && piece.back() == '=') return not_base64;
    if (!base::base64_decode_to(piece, plain.data() + bytes)) return not_base64;
    const std::size_t end = last ? *size : bytes + kPieceBytes;
    if (bytes < sealed) gcm.update(plain.data() + bytes, std::min(end, sealed) - bytes);
    bytes = end;
  }
  if (*size < kGcmTagBytes || !gcm.finish_open(plain.data() + sealed)) {
    return "frame did not authenticate";
  }
  plain.resize(sealed);
  return std::nullopt;
}

Opened open_frame(DeviceStore& store, const FrameView& frame, std::uint64_t now_secs) {
  Opened out;
  PairedDevice* d = store.find(frame.from);
  if (!d) {
    out.refused = "not a paired device";
    return out;
  }
  auto keys = store.keys(*d);
  if (!keys) {
    out.refused = "stored keys are unreadable; re-pair this device";
    return out;
  }
  if (frame.epoch < d->peer_epoch ||
      (frame.epoch == d->peer_epoch && d->peer_counter && frame.ctr <= *d->peer_counter)) {
    out.refused = "frame was replayed or arrived out of order";
    return out;
  }
  FrameBuffer plain;
  if (auto refusal = open_with_key(keys->to_desk, frame, plain.text())) {
    out.refused = std::move(refusal);
    return out;
  }
  d->peer_epoch = frame.epoch;
  d->peer_counter = frame.ctr;
  d->last_seen = now_secs;
  if (auto failure = store.save()) {
    out.refused = "the frame could not be recorded, so it was not accepted: " + *failure;
    return out;
  }
  auto message = message_decode(plain.text());
  if (!message) {
    out.refused = "unreadable message: " + message.error();
    return out;
  }
  out.message = std::move(*message);
  return out;
}

}  // namespace qor::companion
