// The hook commands of every window: consent answers and the allowed list here; status and
// revoke in the desk host (here when this window is the host, else forwarded to it).

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "desk/desk.h"
#include "hook/hook_server.h"
#include "settings/hook_settings.h"
#include "settings/settings_state.h"
#include "states/hook_state.h"

namespace qor::shell {
namespace {

using nlohmann::json;

json hook_call(Invocation& call, const std::string& op, json args) {
  shell::Reply reply = call.defer();
  desk_call_host(call.app(), "hook." + op, std::move(args), [reply](desk::Reply answer) {
    if (!answer.is_ok()) return reply.reject(*answer.error);
    reply.resolve(std::move(answer.value));
  });
  return nullptr;
}

json hook_consent(Invocation& call) {
  auto n = call.arg<std::uint64_t>("n");
  bool allow = call.arg<bool>("allow");
  (void)call.state<HookState>("hook");  // a window without the hook state refuses plainly
  hook_answer_consent(call.app(), n, allow);
  return nullptr;
}

json hook_apps(Invocation& call) {
  auto& settings = call.state<SettingsState>("settings");
  call.answer_json_text(allowed_apps_to_json(settings.clone().hook.allowed_apps));
  return nullptr;
}

json hook_revoke(Invocation& call) {
  auto name = call.arg<std::string>("name");
  auto exe_hash = call.arg<std::string>("exeHash");
  return hook_call(call, "revoke", {{"name", name}, {"exeHash", exe_hash}});
}

json hook_status(Invocation& call) { return hook_call(call, "status", nullptr); }

}  // namespace

QOR_REGISTER_COMMAND(hook_consent, hook_consent);
QOR_REGISTER_COMMAND(hook_apps, hook_apps);
QOR_REGISTER_COMMAND(hook_revoke, hook_revoke);
QOR_REGISTER_COMMAND(hook_status, hook_status);

}  // namespace qor::shell
