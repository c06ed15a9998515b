#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qor/desk/pending_calls.h"
#include "qor/desk/routing.h"
#include "qor/desk/waits.h"
#include "qor/desk/window_info.h"
#include "states/guarded_value.h"

namespace qor::shell {

struct App;
class DeskHost;  // the host role (desk/desk_host.h)
class DeskLink;  // one end of a link between windows (desk/desk_link.h)

// This window's entry in the desk's window list.
using DeskWindowInfo = desk::WindowInfo;

// What desk_launch answers: how this window was started.
struct DeskLaunchRecord {
  std::string window;
  std::optional<std::string> workspace;
  bool first = false;
  bool new_window = false;
};

// What the desk asks of the phone companion and the hook server, which run only in the host.
// Each is set by its owner at start; an unset one means that part does not run here: messages
// for it are dropped and its commands are unknown.
struct DeskPeers {
  // Queues a message for a paired phone on the companion's relay client; false when none runs.
  std::function<bool(const std::string& device, const desk::PeerMessage& message)> companion_send;
  // The ids of the phones online on the relay.
  std::function<std::vector<std::string>()> companion_online;
  std::function<desk::Reply(App&, const std::string& command, const nlohmann::json& args)>
      companion_handle;
  std::function<std::optional<std::string>(App&)> companion_start;
  // The ids of the hook server's live connections (each begins with "hook:").
  std::function<std::vector<std::string>()> hook_connections;
  // Queues a line on a hook connection; false when it is gone.
  std::function<bool(const std::string& connection, std::string line)> hook_send;
  std::function<desk::Reply(App&, const std::string& command, const nlohmann::json& args)>
      hook_handle;
  std::function<void(App&)> hook_start;
  // Starts another window on a folder (none: an empty one); gives the failure text. Unset: the
  // program's own launch_instance.
  std::function<std::optional<std::string>(const std::optional<std::string>& folder)> launch_window;
  // Whether companionEnabled is set (read when this window takes the host role over).
  std::function<bool(App&)> companion_enabled;
};

// The per-process desk state. Each part behind its own lock; one is taken at a time and only to
// copy or replace.
class DeskState {
 public:
  DeskWindowInfo entry() const { return entry_.get(); }
  void set_entry(DeskWindowInfo entry) { entry_.set(std::move(entry)); }
  template <class Change>
  void update_entry(Change&& change) {
    entry_.update(std::forward<Change>(change));
  }
  DeskLaunchRecord launch() const { return launch_.get(); }
  void set_launch(DeskLaunchRecord launch) { launch_.set(std::move(launch)); }

  // The hand-off calls that wait for this window's page (desk:adopt / desk_adopted).
  desk::PendingCalls& handoff() { return handoff_; }

  std::shared_ptr<DeskHost> host() const { return role_.get().host; }
  std::shared_ptr<DeskLink> link() const { return role_.get().link; }
  void set_host(std::shared_ptr<DeskHost> host) { role_.set({std::move(host), nullptr}); }
  void set_joined(std::shared_ptr<DeskLink> link) { role_.set({nullptr, std::move(link)}); }
  void set_no_role() { role_.set({}); }

  // Set before the desk starts and never changed afterwards.
  desk::DeskWaits waits;
  DeskPeers peers;

 private:
  struct Role {
    std::shared_ptr<DeskHost> host;
    std::shared_ptr<DeskLink> link;
  };
  GuardedValue<DeskWindowInfo> entry_;
  GuardedValue<DeskLaunchRecord> launch_;
  GuardedValue<Role> role_;
  desk::PendingCalls handoff_;
};

}  // namespace qor::shell
