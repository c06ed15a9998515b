// The window list: built from the registry and the host's own record, published on every change.

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "desk/desk_link.h"
#include "qor/desk/frames.h"

namespace qor::shell {

using nlohmann::json;

void RootWaiters::add(std::string key, Waiter waiter) {
  std::lock_guard lock(mutex_);
  waiters_.emplace_back(std::move(key), std::move(waiter));
}

void RootWaiters::wake(const std::string& key, const std::string& label) {
  // Matching waiters are moved out under the lock and called after it is released, since a waiter
  // that called add or wake would otherwise lock the same mutex twice. Moving them out also means
  // that each one is called at most once.
  std::vector<Waiter> woken;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [&](auto& entry) {
      if (entry.first != key) return false;
      woken.push_back(std::move(entry.second));
      return true;
    });
  }
  for (auto& waiter : woken) waiter(label);
}

std::uint64_t UnprovenLinks::add(std::function<void()> drop) {
  std::function<void()> oldest;
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = next_++;
    waiting_.emplace_back(ticket, std::move(drop));
    // Entries are in order of arrival, so the front is the oldest. With a cap of 2, adding ticket
    // 3 while 1 and 2 wait drops 1. Its callback runs after the lock is released, and a later
    // remove(1) finds nothing.
    if (waiting_.size() > kCap) {
      oldest = std::move(waiting_.front().second);
      waiting_.pop_front();
    }
  }
  if (oldest) oldest();
  return ticket;
}

void UnprovenLinks::remove(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiting_, [ticket](const auto& entry) { return entry.first == ticket; });
}

desk::WindowList desk_window_list(App& app, DeskHost& host) {
  auto joined = host.registry.records();
  auto own = desk_state(app).entry();
  // Copied first because own is moved away in the same call that needs its id.
  std::string label = own.id;
  return desk::build_window_list(std::move(label), std::move(joined), std::move(own));
}

std::vector<std::string> desk_status_targets(App& app) {
  DeskPeers& peers = desk_state(app).peers;
  std::vector<std::string> targets;
  if (peers.companion_online) targets = peers.companion_online();
  if (peers.hook_connections) {
    for (auto& id : peers.hook_connections()) targets.push_back(std::move(id));
  }
  return targets;
}

void desk_publish_windows(App& app) {
  auto host = desk_host_role(app);
  // Without the host role there is nothing to publish; a joined window gets its list from the host
  // instead.
  if (!host) return;
  auto list = desk_window_list(app, *host);
  emit_or_log("desk:windows", desk::window_list_json(list, list.host));
  // Each window gets a list made for its own label, and send only queues, so a slow window does
  // not hold up the others.
  for (const auto& [label, link] : host->registry.links()) {
    link->send(desk::event_frame_text("desk:windows", desk::window_list_json(list, label)));
  }
  auto message = desk::PeerMessage::event("desk.windows", desk::window_list_json(list));
  for (const auto& target :
       desk::window_list_targets(desk_status_targets(app), host->window_aware.get())) {
    desk_deliver_event(app, target, message);
  }
}

// The host publishes directly. A joined window sends its entry to the host, where
// handle_host_frame updates the registry and publishes if that reports a change. With neither role
// nothing is sent.
void desk_report_self(App& app) {
  if (desk_is_host(app)) return desk_publish_windows(app);
  if (auto link = desk_host_link(app)) link->send(desk::info_frame_text(desk_state(app).entry()));
}

void desk_record_window_root(App& app, DeskHost& host, const std::string& label,
                             const std::optional<std::string>& root) {
  auto name = desk::desk_root_name(root);
  // The host's own window is not in the registry, so its folder goes into its own entry. Nothing
  // is published here, because claim calls this while holding the claim lock.
  if (label == desk_own_label(app)) {
    desk_state(app).update_entry([&](DeskWindowInfo& own) {
      own.root = root;
      own.name = name;
    });
  } else {
    host.registry.set_root(label, root, name);
  }
}

void desk_announce_window_root(App& app, DeskHost& host, const std::string& label,
                               const std::optional<std::string>& root) {
  // The key must be made with desk_path_key, as it is where open_window adds the waiter, or the
  // two would not match. Giving up a folder wakes nobody.
  if (root) host.root_waiters.wake(desk_path_key(*root), label);
  desk_publish_windows(app);
}

}  // namespace qor::shell
