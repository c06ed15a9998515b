#include "qor/companion/session.h"

#include "qor/base/time.h"

namespace qor::companion {
namespace {

using Lock = std::lock_guard<std::mutex>;

std::optional<RelayEvent> handle_frame(const FrameView& frame, RelayShared& shared) {
  Opened opened;
  {
    Lock lock(shared.mutex);
    opened = open_frame(shared.store, frame, base::unix_now_secs());
  }
  if (opened.refused) return Refused{std::string(frame.from), *opened.refused};
  CompanionMessage& m = *opened.message;
  // Only requests are acted on; a phone's answers and events are accepted and go no further.
  if (m.kind != "req") return std::nullopt;
  return PhoneRequest{m.id, std::string(frame.from), std::move(m.method).value_or(""),
                      std::move(m.payload).value_or(nullptr)};
}

// `ct`: a frame's ciphertext where it lies in the relay text (see wire_decode_in_place).
std::optional<RelayEvent> handle(const Wire& wire, std::string_view ct, RelayShared& shared) {
  if (const auto* pair = std::get_if<PairRequest>(&wire)) {
    Lock lock(shared.mutex);
    auto answer =
        pairing_answer(shared.pairing ? &*shared.pairing : nullptr, shared.install, *pair);
    if (!answer) return Refused{pair->device, answer.error()};
    PairingAnswered event{answer.value().device, answer.value().name, answer.value().sas};
    shared.pairing->answer = std::move(answer).value();
    return event;
  }
  if (const auto* frame = std::get_if<Envelope>(&wire)) {
    FrameView view(*frame);
    if (frame->ct.empty()) view.ct = ct;
    return handle_frame(view, shared);
  }
  if (const auto* peer = std::get_if<PeerNotice>(&wire)) {
    Lock lock(shared.mutex);
    // Only paired phones are tracked: notices of any other id would grow the online list (and
    // every broadcast and status read with it) at the relay's will.
    if (shared.store.find(peer->device) == nullptr) return std::nullopt;
    if (peer->online) {
      shared.online.insert(peer->device);
    } else {
      shared.online.erase(peer->device);
    }
    return Peer{peer->device, peer->online};
  }
  if (const auto* error = std::get_if<RelayError>(&wire)) {
    Lock lock(shared.mutex);
    shared.last_error = error->reason;
    return Refused{"", error->reason};
  }
  return std::nullopt;  // greetings are the relay's business
}

void seal_into(FrameTexts& out, RelayShared& shared, std::string_view device,
               const CompanionMessage& message) {
  if (!seal_frame(shared.store, shared.install, shared.send, device, message, out.add())) {
    out.drop_last();
  }
}

}  // namespace

void on_relay_text(std::string_view text, RelayShared& shared, const RelayEventSink& sink) {
  std::string_view ct;
  auto wire = wire_decode_in_place(text, ct);
  std::optional<RelayEvent> event;
  if (!wire) {
    event = Refused{"", "unreadable frame from the relay: " + wire.error()};
  } else {
    event = handle(*wire, ct, shared);
  }
  if (event && sink) sink(*event);
}

void send_frames(const RelayCommand& command, RelayShared& shared, FrameTexts& out) {
  out.clear();
  Lock lock(shared.mutex);
  if (const auto* send = std::get_if<SendCommand>(&command)) {
    seal_into(out, shared, send->device, send->message);
  } else if (const auto* broadcast = std::get_if<BroadcastCommand>(&command)) {
    for (const auto& device : shared.online) seal_into(out, shared, device, broadcast->message);
  } else if (const auto* finished = std::get_if<PairingFinished>(&command)) {
    if (!finished->accepted) return;
    auto devices = shared.store.sorted();
    if (devices.empty()) return;
    const std::string& id = devices.front().id;
    seal_into(out, shared, id, CompanionMessage::event("pair.ok", {{"device", id}}));
  }
}

std::optional<std::string> begin_connection(RelayShared& shared) {
  Lock lock(shared.mutex);
  shared.store.advance_epochs();
  // Nothing is sealed under an epoch that is not on disk: after a crash the next start raises
  // the epoch past every one that was used.
  if (auto failure = shared.store.save()) return failure;
  shared.connected = true;
  shared.last_error.reset();
  shared.send.clear();
  for (const auto& d : shared.store.sorted()) {
    if (d.epoch < kTopEpoch) shared.send[d.id] = SendState{d.epoch, 0};
  }
  return std::nullopt;
}

void end_connection(RelayShared& shared, const std::optional<std::string>& reason) {
  Lock lock(shared.mutex);
  shared.connected = false;
  shared.online.clear();
  // The counters belong to the connection: nothing is sealed again before the next one has
  // raised and written the epochs.
  shared.send.clear();
  if (reason) shared.last_error = *reason;
}

void set_last_error(RelayShared& shared, std::string reason) {
  Lock lock(shared.mutex);
  shared.last_error = std::move(reason);
}

RelayStatus status_snapshot(RelayShared& shared) {
  Lock lock(shared.mutex);
  RelayStatus s;
  s.relay = shared.relay;
  s.install = shared.install;
  s.online.assign(shared.online.begin(), shared.online.end());
  s.last_error = shared.last_error;
  if (shared.pairing) {
    PairingView view;
    if (const auto& answer = shared.pairing->answer) {
      view = {answer->sas, answer->device, answer->name, true};
    }
    s.pairing = view;
  }
  s.devices = shared.store.size();
  s.connected = shared.connected;
  return s;
}

std::vector<std::string> online_device_ids(RelayShared& shared) {
  Lock lock(shared.mutex);
  return {shared.online.begin(), shared.online.end()};
}

std::vector<PairedDevice> devices_sorted(RelayShared& shared) {
  Lock lock(shared.mutex);
  return shared.store.sorted();
}

bool forget_device(RelayShared& shared, std::string_view device) {
  Lock lock(shared.mutex);
  if (auto it = shared.send.find(device); it != shared.send.end()) shared.send.erase(it);
  if (auto it = shared.online.find(std::string(device)); it != shared.online.end()) {
    shared.online.erase(it);
  }
  if (!shared.store.remove(device)) return false;
  shared.store.save();
  return true;
}

PairingOffer pair_begin(RelayShared& shared) {
  std::string install;
  std::string relay;
  {
    Lock lock(shared.mutex);
    install = shared.install;
    relay = shared.relay;
  }
  // The secrets are drawn without the lock held.
  auto [slot, offer] = pairing_begin(std::move(install), std::move(relay));
  Lock lock(shared.mutex);
  shared.pairing = std::move(slot);
  return offer;
}

void pair_cancel(RelayShared& shared) {
  Lock lock(shared.mutex);
  shared.pairing.reset();
}

ConfirmOutcome pair_confirm(RelayShared& shared, bool accept, std::uint64_t now_secs) {
  Lock lock(shared.mutex);
  std::optional<PairingSlot> slot = std::move(shared.pairing);
  shared.pairing.reset();
  ConfirmOutcome out;
  if (!slot || !slot->answer) return out;
  out.had_answer = true;
  if (!accept) return out;
  auto device = pairing_device(*slot->answer, shared.store, now_secs);
  if (!device) return out;
  shared.store.insert(*device);
  shared.store.save();
  // New keys: the counters start again at (0, 0) and nothing has been received under them.
  shared.send[device->id] = SendState{0, 0};
  out.device = std::move(device);
  return out;
}

}  // namespace qor::companion
