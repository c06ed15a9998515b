#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "states/guarded_value.h"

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
  DeskWindowInfo entry() const { return entry_.get(); }
  void set_entry(DeskWindowInfo entry) { entry_.set(std::move(entry)); }
  DeskLaunchRecord launch() const { return launch_.get(); }
  void set_launch(DeskLaunchRecord launch) { launch_.set(std::move(launch)); }

 private:
  GuardedValue<DeskWindowInfo> entry_;
  GuardedValue<DeskLaunchRecord> launch_;

  GuardedValue<std::shared_ptr<DeskHostListener>> listener_;
  GuardedValue<std::shared_ptr<DeskHostLink>> link_;
  GuardedValue<std::map<std::uint64_t, std::shared_ptr<DeskPendingCall>>> pending_;
};

}  // namespace qor::shell
