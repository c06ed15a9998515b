// The server's life in the desk host: start (the slot, the secret, the socket's folder and the
// socket, hook.json), the end of its accept loop, stop, and the desk's seams.

#include "hook/hook_server.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/runtime.h"
#include "core/runtime_asio.h"
#include "desk/desk.h"
#include "qor/base/random.h"
#include "qor/base/time.h"
#include "qor/hook/hook_file.h"
#include "qor/hook/socket_place.h"
#include "settings/settings_file.h"
#include "states/hook_state.h"

namespace qor::shell {

using nlohmann::json;

namespace {

LogLevel level_of(std::string_view level) {
  if (level == "error") return LogLevel::error;
  if (level == "warn") return LogLevel::warn;
  return LogLevel::info;
}

void hook_log(LogLevel level, const std::string& message) { app_log("hook", level, message); }

// Ends a server whose start failed or whose loop ended: its hook.json goes (when still its own)
// and the slot empties (when it still holds this server).
void end_server(App& app, const std::shared_ptr<HookServer>& server) {
  hook::remove_hook_file_if_ours(server->json_path, server->shared->secret());
  hook_state(app).forget_server(server.get());
}

void hook_serve(App& app, const std::shared_ptr<HookServer>& server) {
  auto folder = hook::open_private_folder(server->address.parent_path());
  if (auto* reason = std::get_if<std::string>(&folder)) {
    hook_log(LogLevel::error, "the local hook is off: " + *reason);
    hook_state(app).forget_server(server.get());
    return;
  }
  auto folder_fd = std::move(std::get<base::UniqueFd>(folder));
  std::string name = server->address.filename().string();
  // Bound (and accepting) before hook.json is written, so a client that reads the file finds the
  // socket, and a server that cannot bind (another one listens) never overwrites that one's file.
  auto bound = hook::bind_hook_socket(folder_fd.get(), name, server->address);
  if (auto* reason = std::get_if<std::string>(&bound)) {
    hook_log(LogLevel::error, "the local hook stopped: " + *reason);
    hook_state(app).forget_server(server.get());
    return;
  }
  std::weak_ptr<HookServer> weak = server;
  auto listener = hook::HookListener::start(
      shared_runtime().get_executor(), blocking_pool().get_executor(), server->shared,
      std::move(folder_fd), name, std::move(std::get<hook::BoundSocket>(bound)),
      [&app, weak](std::optional<std::string> failure) {
        // After a stop, hook_stop has done the rest already (and the window may be gone).
        if (!failure) return;
        hook_log(LogLevel::error, "the local hook stopped: " + *failure);
        if (auto ended = weak.lock()) end_server(app, ended);
      });
  // A stop that came while the socket was being made ends the server here.
  if (server->attach(listener)) return end_server(app, server);
  hook::HookFile file{server->address.string(), server->shared->secret(),
                      static_cast<std::uint32_t>(::getpid()),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::unix_now_ms()))};
  if (auto failure = hook::write_hook_file(server->json_path, file)) {
    hook_log(LogLevel::error, "could not write hook.json: " + *failure);
  }
  // A stop that came while the file was written has not seen it: it goes now.
  if (server->stopped()) return end_server(app, server);
  hook_log(LogLevel::info, "the local hook is listening on " + server->address.string());
}

}  // namespace

HookState& hook_state(App& app) { return *app.states.find<HookState>(); }

namespace {

// Windows made without the hook's state (some tools and tests) run no hook server.
HookState* find_hook_state(App& app) { return app.states.find<HookState>(); }

}  // namespace

void hook_start(App& app) {
  HookState* state = find_hook_state(app);
  if (state == nullptr || state->server()) return;
  std::filesystem::path data_dir = settings_file_path().parent_path();
  if (data_dir.empty()) data_dir = ".";
  std::filesystem::path folder = hook::socket_folder(kAppIdentifier, data_dir);
  std::filesystem::path address = folder / hook::socket_name(::geteuid());

  hook::HookCallbacks callbacks;
  callbacks.ask_consent = [&app](const hook::AppIdent& ident, const hook::MeasuredExe& exe,
                                 std::function<void(bool)> answer) {
    hook_ask_consent(app, ident, exe, std::move(answer));
  };
  callbacks.route = [&app](const std::string& client, std::optional<std::uint64_t> id,
                           const std::string& method, const json& params) {
    desk_route_request(app, client, id, method, params);
  };
  callbacks.log = [](std::string_view level, const std::string& message) {
    hook_log(level_of(level), message);
  };
  auto shared = std::make_shared<hook::HookShared>(base::random_hex(32), std::move(callbacks));
  auto server = std::make_shared<HookServer>(data_dir / "hook.json", address, std::move(shared));
  if (!state->record_server(server)) return;
  run_on_runtime([&app, server] { hook_serve(app, server); });
}

void hook_stop(App& app) {
  HookState* state = find_hook_state(app);
  if (state == nullptr) return;
  auto server = state->take_server();
  if (!server) return;
  server->stop();
  server->shared->close_all();
  hook::remove_hook_file_if_ours(server->json_path, server->shared->secret());
}

std::shared_ptr<hook::HookShared> hook_server_handle(App& app) {
  HookState* state = find_hook_state(app);
  auto server = state ? state->server() : nullptr;
  return server ? server->shared : nullptr;
}

void hook_fill_seams(App& app) {
  DeskPeers& peers = desk_state(app).peers;
  peers.hook_start = hook_start;
  peers.hook_connections = [&app] {
    auto shared = hook_server_handle(app);
    return shared ? shared->connections() : std::vector<std::string>{};
  };
  peers.hook_send = [&app](const std::string& connection, std::string line) {
    auto shared = hook_server_handle(app);
    return shared && shared->send(connection, std::move(line));
  };
  peers.hook_handle = hook_handle;
}

}  // namespace qor::shell
