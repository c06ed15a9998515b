#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// The desk role of this window. Each part behind its own mutex; take one at a time.
struct DeskState {
  std::mutex entry_mutex;
  DeskWindowInfo entry;

  std::mutex launch_mutex;
  DeskLaunchRecord launch;

  std::mutex listener_mutex;
  std::shared_ptr<DeskHostListener> listener;

  std::mutex link_mutex;
  std::shared_ptr<DeskHostLink> link;

  std::mutex pending_mutex;
  std::map<std::uint64_t, std::shared_ptr<DeskPendingCall>> pending;
};

}  // namespace qor::shell
