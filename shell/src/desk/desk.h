#pragma once

// The desk as the rest of the program sees it: the role accessors, the one way to run an
// operation on the host, routing of outside requests, and the start-up steps.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "qor/desk/pending_calls.h"
#include "qor/desk/routing.h"
#include "qor/desk/window_info.h"
#include "states/desk_state.h"

namespace qor::shell {

using DeskDone = std::function<void(desk::Reply)>;

// The accessors of the desk state; each copies under its lock and lets go at once.
DeskState& desk_state(App& app);
std::string desk_own_label(App& app);
std::shared_ptr<DeskHost> desk_host_role(App& app);
std::shared_ptr<DeskLink> desk_host_link(App& app);
bool desk_is_host(App& app);

// The comparison form of a folder (this system's path rules: case kept, a backslash is a name
// character, trailing "/" removed).
std::string desk_path_key(std::string_view path);

// The folder of desk.lock, desk-host.json and desk-reopen.json.
std::filesystem::path desk_data_dir();
std::filesystem::path desk_host_file_path();
std::filesystem::path desk_reopen_file_path();

// Start-up: takes desk.lock and becomes the host; false when another window holds it. That window
// then starts the task that joins the host and takes over when it goes.
bool desk_become_host_at_start(App& app);
void desk_start_run(App& app);
// The setup seams of the desk, and the settings notifier wired to the spread.
struct SetupSeams;
void desk_fill_setup_seams(App& app, SetupSeams& seams);
// The folders desk-reopen.json lists, read once and deleted (only the first window calls it).
std::vector<std::string> desk_take_reopen_folders();

// Runs a host operation: here when this window is the host, else over the link (waiting up to
// about 5 s for a host while the windows elect one). `done` is called once, from any thread.
void desk_call_host(App& app, std::string op, nlohmann::json args, DeskDone done);
// The host's side of every operation; `from` is the asking window's label.
void desk_host_op(App& app, std::string from, std::string op, nlohmann::json args, DeskDone done);
// The host calls one window (itself locally).
void desk_call_window(App& app, std::string target, std::string op, nlohmann::json args,
                      DeskDone done);
// The calls every window serves: "focus", "close" and "adopt".
void desk_window_call(App& app, const std::string& op, const nlohmann::json& args, DeskDone done);
// One call over a link, failed after `timeout` without a reply.
void desk_link_call(App& app, const std::shared_ptr<DeskLink>& link, const std::string& op,
                    const nlohmann::json& args, DeskDone done);

// Requests of phones and hook clients (host only; dropped elsewhere). Never waits.
void desk_route_request(App& app, std::string from, std::optional<std::uint64_t> id,
                        std::string method, nlohmann::json params);
void desk_deliver_event(App& app, const std::string& target, const desk::PeerMessage& message);
void desk_companion_respond(App& app, const std::string& responder, const std::string& target,
                            std::uint64_t id, nlohmann::json result,
                            const std::optional<std::string>& error);
void desk_companion_push(App& app, const std::string& sender, const std::string& method,
                         nlohmann::json payload, const std::optional<std::string>& device);
// The phone ids online followed by the live hook connections.
std::vector<std::string> desk_status_targets(App& app);

// The window list (host only) and its publication to every page, phone and hook client.
desk::WindowList desk_window_list(App& app, DeskHost& host);
void desk_publish_windows(App& app);
// Tells the host this window's record changed (the host republishes).
void desk_report_self(App& app);
// A window's folder in two steps: the record (quick, under the claim lock) and, once every lock is
// let go, the wake of the callers waiting for that folder and the publication of the list.
void desk_record_window_root(App& app, DeskHost& host, const std::string& label,
                             const std::optional<std::string>& root);
void desk_announce_window_root(App& app, DeskHost& host, const std::string& label,
                               const std::optional<std::string>& root);

// Settings: the changing window tells the desk; every other window reloads and tells its page.
void desk_notify_settings_changed(App& app);
void desk_reload_settings(App& app);
void desk_broadcast_settings(App& app, DeskHost& host, const std::string& from);

void desk_raise_window(App& app);
// This window's current folder, as its page claimed it.
std::optional<std::string> desk_launch_workspace(DeskState& desk);

}  // namespace qor::shell
