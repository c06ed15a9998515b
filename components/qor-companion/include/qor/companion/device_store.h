#pragma once

// The paired phones and their frame keys and counters, kept in companion-devices.json so that
// pairings and counters survive restarts. The store has no lock of its own: it lives inside the
// relay client state and is read and changed only under that state's lock.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::base {
class CredentialProtector;
}

namespace qor::companion {

inline constexpr std::uint32_t kTopEpoch = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kTopCounter = std::numeric_limits<std::uint64_t>::max();

// One paired phone, its keys in the order they are written.
struct PairedDevice {
  std::string id;
  std::string name;
  std::string public_key;  // lower-case hex
  std::uint64_t paired_at = 0;
  std::optional<std::uint64_t> last_seen;
  std::string key_to_phone;  // stored form (frame_key_store)
  std::string key_to_desk;
  // The desk's sending epoch for this phone: 0 at pairing, one more at every relay connection.
  std::uint32_t epoch = 0;
  // The newest (epoch, counter) accepted from the phone. The counter is kept too, so a frame
  // replayed after a reconnect or a restart is still refused.
  std::uint32_t peer_epoch = 0;
  std::optional<std::uint64_t> peer_counter;
};

struct FrameKeys {
  std::string to_phone;
  std::string to_desk;
};

class DeviceStore {
 public:
  // A store kept in memory only (never saved).
  DeviceStore() = default;
  // Reads `path`; a missing, unreadable or invalid file gives an empty store, silently. Frame
  // keys are sealed and opened with `protector` (may be null: keys are then kept and read only
  // in their plain 64-digit form).
  static DeviceStore load(std::filesystem::path path,
                          std::shared_ptr<base::CredentialProtector> protector);

  // Writes the whole store (newest pairing first) atomically, flushed, mode 0600. Nothing, or
  // the failure's sentence. A store without a path does nothing.
  std::optional<std::string> save() const;

  // Copies of every device, newest pairing first (stable for equal times).
  std::vector<PairedDevice> sorted() const;
  // Puts `device` under its id; gives back the device it replaced.
  std::optional<PairedDevice> insert(PairedDevice device);
  PairedDevice* find(std::string_view id);
  const PairedDevice* find(std::string_view id) const;
  std::optional<PairedDevice> remove(std::string_view id);
  // Every device's epoch one up; one at the top stays there (and is sealed for no more).
  void advance_epochs();
  std::size_t size() const { return devices_.size(); }

  // The two keys of `device`, 32 bytes each, or nothing when either cannot be read.
  std::optional<FrameKeys> keys(const PairedDevice& device) const;
  // The stored form of a 32-byte key: the hex of its protected form (or the plain 64 digits
  // when the store has no protector). Nothing when protection failed.
  std::optional<std::string> store_key(std::string_view key) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<base::CredentialProtector> protector_;
  std::map<std::string, PairedDevice, std::less<>> devices_;
};

// The file's whole text for `devices` (two-space indent, keys in record order).
std::string device_file_text(const std::vector<PairedDevice>& devices);

}  // namespace qor::companion
