#pragma once

// The desk's side of the conversation with its paired phones: the relay client state behind
// one lock, what one message from the relay does to it, the frames one command expands to, the
// start of a relay connection, the status snapshot and the pairing operations. Events are
// reported through the callback only after the lock is released.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/companion/device_store.h"
#include "qor/companion/frames.h"
#include "qor/companion/pairing.h"
#include "qor/companion/wire.h"

namespace qor::companion {

struct Connected {};
struct Disconnected {
  std::string reason;
};
struct PhoneRequest {
  std::optional<std::uint64_t> id;
  std::string device;
  std::string method;
  nlohmann::json params;
};
struct PairingAnswered {
  std::string device;
  std::string name;
  std::string sas;
};
struct Peer {
  std::string device;
  bool online = false;
};
struct Refused {
  std::string device;  // empty when the refusal concerns no phone
  std::string reason;
};
using RelayEvent =
    std::variant<Connected, Disconnected, PhoneRequest, PairingAnswered, Peer, Refused>;
// Called on the companion thread (and by the commands), never with the state's lock held.
using RelayEventSink = std::function<void(const RelayEvent&)>;

struct SendCommand {
  CompanionMessage message;
  std::string device;
};
struct BroadcastCommand {
  CompanionMessage message;
};
struct PairingFinished {
  bool accepted = false;
};
struct StopCommand {};
using RelayCommand = std::variant<SendCommand, BroadcastCommand, PairingFinished, StopCommand>;

// The relay client state. Every field is read and changed under `mutex`, through the functions
// below.
struct RelayShared {
  RelayShared(std::string relay, std::string install, DeviceStore store)
      : relay(std::move(relay)), install(std::move(install)), store(std::move(store)) {}

  std::mutex mutex;
  std::string relay;
  std::string install;
  DeviceStore store;
  std::optional<std::string> last_error;
  std::optional<PairingSlot> pairing;
  std::set<std::string> online;
  SendStates send;
  bool connected = false;
};

struct PairingView {
  std::string sas;
  std::string device;
  std::string name;
  bool answered = false;
};
struct RelayStatus {
  std::string relay;
  std::string install;
  std::vector<std::string> online;
  std::optional<std::string> last_error;
  std::optional<PairingView> pairing;
  std::size_t devices = 0;
  bool connected = false;
};

// One text message from the relay; at most one event.
void on_relay_text(std::string_view text, RelayShared& shared, const RelayEventSink& sink);

// The relay texts of the frames one command expands to, in order. The strings are kept from
// command to command and written over, so that frames of hundreds of KiB do not each take fresh
// memory.
class FrameTexts {
 public:
  std::span<const std::string> texts() const { return {texts_.data(), count_}; }
  void clear() { count_ = 0; }
  // A string for one more frame, its old content left for the writer to replace.
  std::string& add() {
    if (count_ == texts_.size()) texts_.emplace_back();
    return texts_[count_++];
  }
  // Takes back the string add() gave last, which was not written after all.
  void drop_last() { --count_; }

 private:
  std::vector<std::string> texts_;
  std::size_t count_ = 0;
};

// The relay texts of the frames to send for `command` (none for Stop), in order, into `out`.
void send_frames(const RelayCommand& command, RelayShared& shared, FrameTexts& out);

// A relay connection is open: every epoch goes one up and the file is written. Only when the
// write succeeded is the connection marked connected, the last error cleared and the send
// counters started at 0 under the new epochs; otherwise the write failure's sentence.
std::optional<std::string> begin_connection(RelayShared& shared);
// The connection ended: not connected, nobody online, no send counters; `reason` (when given)
// becomes the last error.
void end_connection(RelayShared& shared, const std::optional<std::string>& reason);
void set_last_error(RelayShared& shared, std::string reason);

RelayStatus status_snapshot(RelayShared& shared);
std::vector<std::string> online_device_ids(RelayShared& shared);
std::vector<PairedDevice> devices_sorted(RelayShared& shared);

// Removes the device everywhere and saves; whether it was paired.
bool forget_device(RelayShared& shared, std::string_view device);

// Pairing: begin replaces the slot (secrets drawn before the lock); cancel empties it; confirm
// takes it out and, with an answer and `accept`, stores the new device with fresh counters.
PairingOffer pair_begin(RelayShared& shared);
void pair_cancel(RelayShared& shared);
struct ConfirmOutcome {
  bool had_answer = false;
  std::optional<PairedDevice> device;  // the stored device when accepted
};
ConfirmOutcome pair_confirm(RelayShared& shared, bool accept, std::uint64_t now_secs);

}  // namespace qor::companion
