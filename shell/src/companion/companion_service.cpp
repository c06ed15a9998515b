// The companion service of the desk host: start and the operations, and the relay's events as
// logs and companion:state for every page of the desk.

#include "companion/companion_service.h"

#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/events.h"
#include "core/setup.h"
#include "core/start_mode.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "qor/base/app_data.h"
#include "qor/base/credential_protection.h"
#include "qor/base/file_lock.h"
#include "qor/base/time.h"
#include "qor/base/utf8.h"
#include "qor/companion/identity.h"
#include "qor/companion/refusal_gate.h"
#include "qor/companion/relay.h"
#include "qor/desk/frames.h"
#include "settings/settings_file.h"
#include "settings/settings_state.h"
#include "states/companion_state.h"

namespace qor::shell {

using nlohmann::json;
using Reply = desk::Reply;
namespace cmp = companion;

namespace {

// Relies on the state having been registered at start-up, since the result of the lookup is
// dereferenced as it is.
CompanionState& companion_state(App& app) { return *app.states.find<CompanionState>(); }

std::filesystem::path data_dir() { return base::app_data_dir(kAppIdentifier); }

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Describes a running relay only, which is why `enabled` is fixed to true.
// companion_stopped_status is its counterpart for the stopped case and carries the same keys, so a
// key added here belongs there too. `pairing` stays null while no pairing is under way.
json status_json(const cmp::RelayStatus& s) {
  json pairing = nullptr;
  if (s.pairing) {
    pairing = {{"sas", s.pairing->sas},
               {"device", s.pairing->device},
               {"name", s.pairing->name},
               {"answered", s.pairing->answered}};
  }
  return {{"enabled", true},
          {"connected", s.connected},
          {"relay", s.relay},
          {"install", s.install},
          {"devices", s.devices},
          {"online", s.online},
          {"lastError", optional_text(s.last_error)},
          {"pairing", pairing}};
}

json device_json(const cmp::PairedDevice& d) {
  return {{"id", d.id},
          {"name", d.name},
          {"publicKey", d.public_key},
          {"pairedAt", d.paired_at},
          {"lastSeen", d.last_seen ? json(*d.last_seen) : json(nullptr)}};
}

void emit_state(App& app, const json& payload) { companion_emit_state(app, payload); }

// One per process: the window's relay reports through it, whichever connection is running.
cmp::RefusalGate& refusal_gate() {
  // Static, so the count of held-back refusals carries on when the relay is stopped and started
  // again.
  static cmp::RefusalGate gate;
  return gate;
}

// The visitor for the relay's events, with one overload for each kind; start_locked makes a fresh
// one per event. It holds only a reference, so the App must outlive the relay thread.
struct EventShower {
  App& app;
  void operator()(const cmp::Connected&) const { emit_state(app, {{"kind", "connected"}}); }
  void operator()(const cmp::Disconnected& e) const {
    app_log("companion", LogLevel::warn, "lost the relay: " + e.reason);
    emit_state(app, {{"kind", "disconnected"}, {"reason", e.reason}});
  }
  void operator()(const cmp::PairingAnswered& e) const {
    emit_state(app, {{"kind", "pairing"}, {"device", e.device}, {"name", e.name}, {"sas", e.sas}});
    // The cleaned name: the phone's own text could forge log lines.
    app_log("companion", LogLevel::info, cmp::clean_device_name(e.name) + " wants to pair");
  }
  void operator()(const cmp::Peer& e) const {
    emit_state(app, {{"kind", "peer"}, {"device", e.device}, {"online", e.online}});
  }
  void operator()(const cmp::Refused& e) const {
    std::uint64_t held = 0;
    // A refusal the gate does not admit reaches neither the log nor the page. An admitted one
    // brings the number held back: with held = 3 the log line ends in " (3 more refused frames
    // were not reported)", with 0 nothing is added.
    if (!refusal_gate().admit(base::unix_now_ms(), &held)) return;
    std::string more =
        held == 0 ? "" : " (" + std::to_string(held) + " more refused frames were not reported)";
    app_log("companion", LogLevel::warn,
            "refused a frame from " + (e.device.empty() ? std::string("the relay") : e.device) +
                ": " + e.reason + more);
    emit_state(app, {{"kind", "refused"}, {"device", e.device}, {"reason", e.reason}});
  }
  void operator()(const cmp::PhoneRequest& e) const {
    desk_route_request(app, e.device, e.id, e.method, e.params);
  }
};

// Returns the failure's text, or nothing on success. The setting is changed in memory first and
// the resulting copy is written to disk; the notification goes out only after the write has
// succeeded.
std::optional<std::string> save_enabled(App& app, bool enabled) {
  Settings copy =
      app.states.find<SettingsState>()->change([&](Settings& s) { s.companion_enabled = enabled; });
  if (auto failure = settings_save(copy)) return failure;
  desk_notify_settings_changed(app);
  return std::nullopt;
}

// The caller must hold the state's start lock. Nothing is put into the state until the thread
// runs, so every failure on the way leaves the state without a handle and comes back as the
// reply's error text.
Reply start_locked(App& app, CompanionState& state) {
  // Starting twice is harmless: the second start answers with the running relay's status and opens
  // no second connection.
  if (auto running = state.handle())
    return Reply::ok(status_json(status_snapshot(*running->shared)));
  Settings settings = app.states.find<SettingsState>()->clone();
  // Trimmed first, so an address of blanks counts as none; this is settled before any waiting or
  // work on disk.
  std::string relay(base::utf8_trim(settings.companion_relay));
  if (relay.empty()) return Reply::fail("no relay is configured");
  // An earlier relay thread of this window lets go of the device file when it ends.
  if (auto last = state.last_thread()) last->wait();
  std::filesystem::path dir = data_dir();
  std::error_code ignored;
  // The error can be ignored because a folder that could not be made shows up just below, as a
  // lock file that cannot be opened.
  std::filesystem::create_directories(dir, ignored);
  base::FileLock lock = base::try_lock_file(dir / "companion-devices.lock");
  if (lock.outcome == base::FileLock::Outcome::kHeldElsewhere) {
    return Reply::fail("another Scrivlet window runs the companion");
  }
  if (lock.outcome != base::FileLock::Outcome::kLocked) {
    return Reply::fail("could not lock the companion's device file: " + lock.error);
  }
  // Made and read only under the lock, so no two windows make two keys or two identities.
  auto protector = std::make_shared<base::CredentialProtector>(dir / "companion.key");
  auto identity = cmp::load_or_create_identity(dir / "companion-identity.json", *protector);
  if (!identity) return Reply::fail(identity.error());
  // Shared by the relay thread and the handle kept in the state, so whichever lets go last frees
  // it.
  auto shared = std::make_shared<cmp::RelayShared>(
      relay, identity.value().install,
      cmp::DeviceStore::load(dir / "companion-devices.json", protector));
  cmp::RelayConfig config;
  config.relay = relay;
  config.install = identity.value().install;
  config.token = identity.value().token;
  // The lock's descriptor moves into the thread with the configuration. The device file therefore
  // stays locked after this function returns, for as long as the thread keeps the descriptor.
  auto thread = cmp::start_relay_thread(
      std::move(config), shared,
      [&app](const cmp::RelayEvent& event) { std::visit(EventShower{app}, event); },
      std::move(lock.fd));
  if (!thread) return Reply::fail(thread.error());
  // The thread has only just started, so this status may still say `connected` is false; the
  // Connected event tells the pages later.
  json status = status_json(status_snapshot(*shared));
  // From here on the other operations find the relay through state.handle(). `finished` is stored
  // beside it so that a later start can wait for this thread to end.
  state.install(CompanionHandle{shared, thread.value().commands}, thread.value().finished);
  app_log("companion", LogLevel::info, "the mobile companion is dialling out");
  return Reply::ok(std::move(status));
}

}  // namespace

// Reaches this window's own page first, then, if this window is the desk host, the other windows
// over their links. The frame's text is built once for all of them, and labels without a live link
// are skipped.
void companion_emit_state(App& app, const nlohmann::json& payload) {
  emit_or_log("companion:state", payload);
  if (auto host = desk_host_role(app)) {
    std::string frame = desk::event_frame_text("companion:state", payload);
    for (auto& [label, link] : host->registry.links()) {
      if (link) link->send(frame);
    }
  }
}

json companion_stopped_status() {
  return {{"enabled", false},     {"connected", false}, {"relay", ""},
          {"install", ""},        {"devices", 0},       {"online", json::array()},
          {"lastError", nullptr}, {"pairing", nullptr}};
}

// The lock makes simultaneous starts take turns: the second waits, then finds the first one's
// handle and returns its status.
Reply companion_start(App& app) {
  CompanionState& state = companion_state(app);
  std::lock_guard starting(state.start_lock());
  return start_locked(app, state);
}

// Runs one operation by name. The handle is fetched once at the top and is empty while the
// companion is off; each operation decides what that means: an empty list for "devices", false for
// "revoke", an error for "pair_begin".
Reply companion_handle(App& app, const std::string& op, const json& args) {
  CompanionState& state = companion_state(app);
  auto handle = state.handle();
  if (op == "status") {
    return Reply::ok(handle ? status_json(status_snapshot(*handle->shared))
                            : companion_stopped_status());
  }
  if (op == "enable") {
    // Started before the setting is saved, so a start that fails does not leave the companion
    // marked as enabled.
    Reply started = companion_start(app);
    if (!started.is_ok()) return started;
    if (auto failure = save_enabled(app, true)) return Reply::fail(*failure);
    return started;
  }
  if (op == "disable") {
    // take() empties the slot, so later operations see the companion as off at once. The thread is
    // told to stop but not waited for here; the next start does that. The setting is saved even
    // when no relay was running.
    if (auto taken = state.take()) {
      taken->commands.send(cmp::StopCommand{});
      app_log("companion", LogLevel::info, "the mobile companion is off");
    }
    if (auto failure = save_enabled(app, false)) return Reply::fail(*failure);
    return Reply::ok(nullptr);
  }
  if (op == "pair_begin") {
    if (!handle) return Reply::fail("turn the companion on first");
    return Reply::ok(json::parse(cmp::pairing_offer_json(cmp::pair_begin(*handle->shared))));
  }
  if (op == "pair_cancel") {
    if (handle) {
      cmp::pair_cancel(*handle->shared);
      handle->commands.send(cmp::PairingFinished{false});
    }
    return Reply::ok(nullptr);
  }
  if (op == "pair_confirm") {
    // Only a JSON true accepts. Null arguments, a missing key, 1 or "true" all count as a refusal.
    bool accept = args.is_object() && args.value("accept", json()) == true;
    if (!handle) return Reply::ok(nullptr);
    auto outcome = cmp::pair_confirm(*handle->shared, accept, base::unix_now_secs());
    if (!outcome.had_answer) return Reply::ok(nullptr);
    // Sent for a refusal too: without a paired device the relay thread is told false and the
    // caller gets null.
    handle->commands.send(cmp::PairingFinished{outcome.device.has_value()});
    if (!outcome.device) return Reply::ok(nullptr);
    app_log("companion", LogLevel::info, "paired with " + outcome.device->name);
    return Reply::ok(device_json(*outcome.device));
  }
  if (op == "devices") {
    json list = json::array();
    if (handle) {
      for (const auto& d : cmp::devices_sorted(*handle->shared)) list.push_back(device_json(d));
    }
    return Reply::ok(std::move(list));
  }
  if (op == "revoke") {
    // Stays empty when the argument is missing or not text. The answer is true only if
    // forget_device reports that it removed something.
    std::string device;
    if (args.is_object() && args.contains("device") && args["device"].is_string()) {
      device = args["device"].get<std::string>();
    }
    if (!handle || !cmp::forget_device(*handle->shared, device)) return Reply::ok(false);
    app_log("companion", LogLevel::info, "revoked device " + device);
    return Reply::ok(true);
  }
  return Reply::fail("unknown companion command: " + op);
}

// Connects the desk and the start-up code to this service. The hooks look up the handle on each
// call instead of capturing it, so they keep working when the companion is turned off and on
// again.
void companion_fill_seams(App& app, SetupSeams& seams) {
  DeskPeers& peers = desk_state(app).peers;
  peers.companion_send = [&app](const std::string& device, const desk::PeerMessage& message) {
    auto handle = companion_state(app).handle();
    // False when the companion is off or when the relay's command queue does not take the message.
    return handle && handle->commands.send(cmp::SendCommand{message, device});
  };
  peers.companion_online = [&app] {
    auto handle = companion_state(app).handle();
    return handle ? cmp::online_device_ids(*handle->shared) : std::vector<std::string>{};
  };
  peers.companion_handle = [](App& a, const std::string& op, const json& args) {
    return companion_handle(a, op, args);
  };
  peers.companion_start = [](App& a) -> std::optional<std::string> {
    return companion_start(a).error;
  };
  peers.companion_enabled = [](App& a) {
    return a.states.find<SettingsState>()->clone().companion_enabled;
  };
  seams.start_companion = [](App& a) -> std::optional<std::string> {
    // Safe mode and a disabled companion both return no error, so start-up does not take them for
    // failures. This calls companion_start and not the "enable" operation, so the saved setting is
    // not written again.
    if (start_mode(a.args) == StartMode::safe) return std::nullopt;
    if (!a.states.find<SettingsState>()->clone().companion_enabled) return std::nullopt;
    return companion_start(a).error;
  };
}

}  // namespace qor::shell
