// The host-side hook operations behind hook_status and hook_revoke, for this window's commands
// and for those other windows forward through the desk.

#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "desk/desk.h"
#include "hook/hook_server.h"
#include "settings/settings_file.h"
#include "settings/settings_state.h"
#include "states/hook_state.h"

namespace qor::shell {

using nlohmann::json;

namespace {

// The answer starts out as that of an empty slot; when with_server passes null, it goes back
// unchanged: listening false, address null, clients an empty array.
json status(App& app) {
  json answer = {{"listening", false}, {"address", nullptr}, {"clients", json::array()}};
  hook_state(app).with_server([&](const HookServer* server) {
    if (server == nullptr) return;
    answer["listening"] = true;
    answer["address"] = server->address.string();
    answer["clients"] = server->shared->connections();
  });
  return answer;
}

// The allowance is removed before connections are closed, so from then on hook_ask_consent no
// longer finds the app allowed and puts the question to the person again.
desk::Reply revoke(App& app, const json& args) {
  auto ident = hook::app_ident_from_json(args);
  if (!ident) return desk::Reply::fail("which app?");
  Settings copy = app.states.find<SettingsState>()->change([&](Settings& settings) {
    // Name and hash must both match: revoking an app with hash A leaves an entry of the same name
    // with hash B allowed.
    std::erase_if(settings.hook.allowed_apps, [&](const AllowedApp& a) {
      return a.name == ident->name && a.exe_hash == ident->exe_hash;
    });
  });
  if (auto failure = settings_save(copy)) return desk::Reply::fail(*failure);
  desk_notify_settings_changed(app);
  std::size_t closed = 0;
  // With no server running there is nothing to close; the reply is still ok, with closed at 0.
  if (auto shared = hook_server_handle(app)) closed = shared->close_app(*ident);
  app_log("hook", LogLevel::info,
          "revoked \"" + ident->name + "\" from the local hook (" + std::to_string(closed) +
              " connection(s) closed)");
  return desk::Reply::ok({{"closed", closed}});
}

}  // namespace

desk::Reply hook_handle(App& app, const std::string& op, const json& args) {
  if (op == "status") return desk::Reply::ok(status(app));
  if (op == "revoke") return revoke(app, args);
  return desk::Reply::fail("unknown hook command: " + op);
}

}  // namespace qor::shell
