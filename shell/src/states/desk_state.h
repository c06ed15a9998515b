#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qor::shell {

class DeskHostListener;  // the host's listening side
class DeskHostLink;      // a joined window's link to the host
class DeskPendingCall;   // a call waiting for another window's answer

// This window's entry in the desk's window list.
struct DeskWindowInfo {
  std::string id;
  std::int64_t pid = 0;
  std::uint64_t opened_at = 0;  // Unix milliseconds
  std::optional<std::string> root;
  std::optional<std::string> name;
  std::uint32_t conversations = 0;
  std::uint32_t working = 0;
  std::uint32_t waiting = 0;
  bool ready = false;
};

// What desk_launch answers: how this window was started.
struct DeskLaunchRecord {
  std::string window;
  std::optional<std::string> workspace;
  bool first = false;
  bool new_window = false;
};

// The desk role of this window. Each part behind its own lock; one is taken at a time. The desk
// adds the operations on its listener, link and waiting calls when it arrives.
class DeskState {
 public:
  DeskState() = default;
  DeskState(const DeskState&) = delete;
  DeskState& operator=(const DeskState&) = delete;

  DeskWindowInfo entry() const {
    std::lock_guard lock(entry_mutex_);
    return entry_;
  }
  void set_entry(DeskWindowInfo entry) {
    std::lock_guard lock(entry_mutex_);
    entry_ = std::move(entry);
  }

  DeskLaunchRecord launch() const {
    std::lock_guard lock(launch_mutex_);
    return launch_;
  }
  void set_launch(DeskLaunchRecord launch) {
    std::lock_guard lock(launch_mutex_);
    launch_ = std::move(launch);
  }

 private:
  mutable std::mutex entry_mutex_;
  DeskWindowInfo entry_;

  mutable std::mutex launch_mutex_;
  DeskLaunchRecord launch_;

  std::mutex listener_mutex_;
  std::shared_ptr<DeskHostListener> listener_;

  std::mutex link_mutex_;
  std::shared_ptr<DeskHostLink> link_;

  std::mutex pending_mutex_;
  std::map<std::uint64_t, std::shared_ptr<DeskPendingCall>> pending_;
};

}  // namespace qor::shell
