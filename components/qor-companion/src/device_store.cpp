/*
 * Keeps paired devices in a map keyed by id and converts them to and from a JSON file. Loading
 * runs from load through read_file and read_device into insert; saving runs from sorted through
 * device_file_text and write_device into an atomic write. The two frame keys stay in their stored
 * text form inside each record: store_key makes that form and keys turns it back into raw bytes.
 * Changes made by insert, remove, advance_epochs or through a pointer from find stay in memory
 * until save is called.
 */
#include "qor/companion/device_store.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "qor/base/atomic_file.h"
#include "qor/base/credential_protection.h"
#include "qor/base/hex.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"

namespace qor::companion {
namespace {

using base::JsonIn;

// The position of a name is its case number in read_device and its bit in kRequiredDeviceKeys, so
// the three must change together. For example, keyToPhone is at index 5, is read by case 5 and is
// required through bit 5.
constexpr std::array<std::string_view, 10> kDeviceKeys = {
    "id",         "name",      "publicKey", "pairedAt",  "lastSeen",
    "keyToPhone", "keyToDesk", "epoch",     "peerEpoch", "peerCounter"};
// id, name, publicKey, pairedAt, keyToPhone, keyToDesk.
constexpr std::uint64_t kRequiredDeviceKeys = 0b0001101111;
constexpr base::JsonRecordShape kDeviceShape{"PairedDevice", kDeviceKeys, kRequiredDeviceKeys};

constexpr std::array<std::string_view, 1> kFileKeys = {"devices"};
// The zero mask makes no key required, so an object without "devices" reads as an empty list.
constexpr base::JsonRecordShape kFileShape{"DeviceFile", kFileKeys, 0};

PairedDevice read_device(JsonIn& in) {
  PairedDevice d;
  if (in.peek() != base::JsonKind::object) in.fail_invalid_type("struct PairedDevice");
  base::read_record(in, kDeviceShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        d.id = in.read_string();
        break;
      case 1:
        d.name = in.read_string();
        break;
      case 2:
        d.public_key = in.read_string();
        break;
      case 3:
        d.paired_at = in.read_u64();
        break;
      // A null leaves last_seen unset, which is what write_device writes for a device not heard
      // from yet.
      case 4:
        if (in.peek() == base::JsonKind::null) {
          in.read_null();
        } else {
          d.last_seen = in.read_u64();
        }
        break;
      case 5:
        d.key_to_phone = in.read_string();
        break;
      case 6:
        d.key_to_desk = in.read_string();
        break;
      // Neither epoch is in the required mask, so a record without them keeps the defaults of
      // PairedDevice.
      case 7:
        d.epoch = in.read_u32();
        break;
      case 8:
        d.peer_epoch = in.read_u32();
        break;
      // Index 9, peerCounter, falls here. Left unset, it makes open_frame accept any counter in
      // the current peer epoch.
      default:
        if (in.peek() == base::JsonKind::null) {
          in.read_null();
        } else {
          d.peer_counter = in.read_u64();
        }
        break;
    }
  });
  return d;
}

std::vector<PairedDevice> read_file(JsonIn& in) {
  std::vector<PairedDevice> devices;
  if (in.peek() != base::JsonKind::object) in.fail_invalid_type("struct DeviceFile");
  base::read_record(in, kFileShape, [&](std::size_t) {
    in.begin_array();
    while (in.next_element()) devices.push_back(read_device(in));
  });
  return devices;
}

void write_device(base::JsonWriter& w, const PairedDevice& d) {
  w.begin_object();
  w.key("id").string(d.id).key("name").string(d.name).key("publicKey").string(d.public_key);
  w.key("pairedAt").number(d.paired_at).key("lastSeen");
  if (d.last_seen) {
    w.number(*d.last_seen);
  } else {
    w.null();
  }
  w.key("keyToPhone").string(d.key_to_phone).key("keyToDesk").string(d.key_to_desk);
  w.key("epoch").number(d.epoch).key("peerEpoch").number(d.peer_epoch);
  // Unlike lastSeen, an unset counter is left out rather than written as null; read_device takes
  // both forms.
  if (d.peer_counter) w.key("peerCounter").number(*d.peer_counter);
  w.end_object();
}

}  // namespace

std::string device_file_text(const std::vector<PairedDevice>& devices) {
  base::JsonWriter w(base::JsonWriter::Layout::pretty);
  w.begin_object().key("devices").begin_array();
  for (const auto& d : devices) write_device(w, d);
  w.end_array().end_object();
  return std::move(w).take();
}

// A file that cannot be read or parsed gives an empty store, with path and protector already set
// so that save and store_key work on it.
DeviceStore DeviceStore::load(std::filesystem::path path,
                              std::shared_ptr<base::CredentialProtector> protector) {
  DeviceStore store;
  store.path_ = std::move(path);
  store.protector_ = std::move(protector);
  std::string error;
  auto text = base::read_utf8_file(store.path_, &error);
  if (!text) return store;
  auto devices = base::json_from_text(*text, read_file);
  if (!devices) return store;
  // If an id occurs twice in the file, the later entry replaces the earlier one.
  for (auto& d : *devices) store.insert(std::move(d));
  return store;
}

// Returns nothing on success and the failure text otherwise. A store without a path lives in
// memory only, and saving it counts as success.
std::optional<std::string> DeviceStore::save() const {
  if (path_.empty()) return std::nullopt;
  // The error is dropped because a directory that is still missing makes the write below fail, and
  // that failure is returned.
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  // Atomic and flushed: after a power loss the file holds either the old or the new counters,
  // never a cut file, and a raised epoch that was reported written is on the disk.
  return base::write_store_file_atomic(path_, device_file_text(sorted()),
                                       base::kCredentialFileMode);
}

// Newest pairing first; devices paired in the same second keep the order the map gives them.
std::vector<PairedDevice> DeviceStore::sorted() const {
  std::vector<PairedDevice> out;
  out.reserve(devices_.size());
  for (const auto& [id, d] : devices_) out.push_back(d);
  std::stable_sort(out.begin(), out.end(), [](const PairedDevice& a, const PairedDevice& b) {
    return a.paired_at > b.paired_at;
  });
  return out;
}

// Returns the record that was replaced, or nothing if the id was new.
std::optional<PairedDevice> DeviceStore::insert(PairedDevice device) {
  std::optional<PairedDevice> old;
  auto it = devices_.find(device.id);
  if (it != devices_.end()) {
    old = std::move(it->second);
    it->second = std::move(device);
  } else {
    // The key is a string of its own, because the record holding the id is moved away in the same
    // call.
    std::string id = device.id;
    devices_.emplace(std::move(id), std::move(device));
  }
  return old;
}

// The pointer leads into the map, so open_frame can update counters in place and then save. It
// must not be used after that id is removed.
PairedDevice* DeviceStore::find(std::string_view id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

const PairedDevice* DeviceStore::find(std::string_view id) const {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

std::optional<PairedDevice> DeviceStore::remove(std::string_view id) {
  auto it = devices_.find(id);
  if (it == devices_.end()) return std::nullopt;
  PairedDevice d = std::move(it->second);
  devices_.erase(it);
  return d;
}

void DeviceStore::advance_epochs() {
  for (auto& [id, d] : devices_) {
    // Stops at the top instead of wrapping to zero, since a frame nonce is built from epoch and
    // counter and an epoch used again could repeat one under the same key.
    if (d.epoch < kTopEpoch) ++d.epoch;
  }
}

// Gives both raw keys or nothing; one unreadable key makes the pair unusable.
std::optional<FrameKeys> DeviceStore::keys(const PairedDevice& device) const {
  auto read = [&](const std::string& stored) -> std::optional<std::string> {
    // Length tells the two stored forms apart: 64 hex digits are a bare 32-byte key, and any other
    // length must be the hex of a sealed one.
    if (stored.size() == 64) {
      auto plain = base::hex_decode(stored);
      if (plain) return plain;
      return std::nullopt;
    }
    auto sealed = base::hex_decode(stored);
    if (!sealed || !protector_ || !base::CredentialProtector::is_protected(*sealed)) {
      return std::nullopt;
    }
    auto plain = protector_->unprotect(*sealed);
    // An unsealed key must have the same 32 bytes that derive_keys produces.
    if (!plain || plain->size() != 32) return std::nullopt;
    return plain;
  };
  auto to_phone = read(device.key_to_phone);
  auto to_desk = read(device.key_to_desk);
  if (!to_phone || !to_desk) return std::nullopt;
  return FrameKeys{std::move(*to_phone), std::move(*to_desk)};
}

// Without a protector a 32-byte key becomes 64 hex digits, the length that keys reads as unsealed.
// With one, a failed sealing returns nothing rather than falling back to the bare form.
std::optional<std::string> DeviceStore::store_key(std::string_view key) const {
  if (!protector_) return base::hex_lower(key);
  auto sealed = protector_->protect(key);
  if (!sealed) return std::nullopt;
  return base::hex_lower(*sealed);
}

}  // namespace qor::companion
