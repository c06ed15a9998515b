// The companion commands of every window. The eight operations run in the desk host (here when
// this window is the host, else forwarded to it); replies and pushes go to the host's delivery
// or over the link to it; file reading runs here.

#include <nlohmann/json.hpp>

#include "companion/companion_service.h"
#include "core/command.h"
#include "desk/desk.h"
#include "desk/desk_link.h"
#include "qor/companion/read_file.h"
#include "qor/desk/frames.h"

namespace qor::shell {
namespace {

using nlohmann::json;

// Runs `op` in the host and answers with its value, mapped.
json companion_call(
    Invocation& call, const std::string& op, json args,
    json (*map)(json) = [](json value) { return value; }) {
  shell::Reply reply = call.defer();
  desk_call_host(call.app(), "companion." + op, std::move(args), [reply, map](desk::Reply answer) {
    if (!answer.is_ok()) return reply.reject(*answer.error);
    reply.resolve(map(std::move(answer.value)));
  });
  return nullptr;
}

json to_null(json) { return nullptr; }
json to_true_only(json value) { return value == true; }

json companion_status(Invocation& call) { return companion_call(call, "status", nullptr); }
json companion_enable(Invocation& call) { return companion_call(call, "enable", nullptr); }
json companion_disable(Invocation& call) {
  return companion_call(call, "disable", nullptr, to_null);
}
// The host answers the offer as its JSON text, which goes to the page as it stands.
json companion_pair_begin(Invocation& call) {
  shell::Reply reply = call.defer();
  desk_call_host(call.app(), "companion.pair_begin", nullptr, [reply](desk::Reply answer) {
    if (!answer.is_ok()) return reply.reject(*answer.error);
    if (!answer.value.is_string()) return reply.reject("the pairing offer is not text");
    reply.resolve_json_text(answer.value.get<std::string>());
  });
  return nullptr;
}
json companion_pair_cancel(Invocation& call) {
  return companion_call(call, "pair_cancel", nullptr, to_null);
}
json companion_pair_confirm(Invocation& call) {
  bool accept = call.arg<bool>("accept");
  return companion_call(call, "pair_confirm", {{"accept", accept}});
}
json companion_devices(Invocation& call) { return companion_call(call, "devices", nullptr); }
json companion_revoke(Invocation& call) {
  std::string device = call.arg<std::string>("device");
  return companion_call(call, "revoke", {{"device", device}}, to_true_only);
}

json companion_push(Invocation& call) {
  auto method = call.arg<std::string>("method");
  auto payload = call.arg<json>("payload");
  auto device = call.opt<std::string>("device");
  App& app = call.app();
  if (desk_is_host(app)) {
    desk_companion_push(app, desk_own_label(app), method, std::move(payload), device);
  } else if (auto link = desk_host_link(app)) {
    link->send(desk::push_frame_text(method, payload, device));
  }
  return nullptr;
}

json companion_respond(Invocation& call) {
  auto device = call.opt<std::string>("device");
  auto id = call.arg<std::uint64_t>("id");
  auto result = call.opt<json>("result");
  auto error = call.opt<std::string>("error");
  // A request that named no device has no one to take its answer.
  if (!device) return nullptr;
  App& app = call.app();
  json value = result ? std::move(*result) : json(nullptr);
  if (desk_is_host(app)) {
    desk_companion_respond(app, desk_own_label(app), *device, id, std::move(value), error);
  } else if (auto link = desk_host_link(app)) {
    link->send(desk::respond_frame_text(device, id, value, error));
  }
  return nullptr;
}

json companion_read_file(Invocation& call) {
  auto file = companion::read_text_for_companion(call.arg<std::string>("path"));
  if (!file) throw CommandError(file.error());
  call.answer_json_text(companion::file_text_json(file.value()));
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(companion_status, companion_status);
QOR_REGISTER_COMMAND(companion_enable, companion_enable);
QOR_REGISTER_COMMAND(companion_disable, companion_disable);
QOR_REGISTER_COMMAND(companion_pair_begin, companion_pair_begin);
QOR_REGISTER_COMMAND(companion_pair_cancel, companion_pair_cancel);
QOR_REGISTER_COMMAND(companion_pair_confirm, companion_pair_confirm);
QOR_REGISTER_COMMAND(companion_devices, companion_devices);
QOR_REGISTER_COMMAND(companion_revoke, companion_revoke);
QOR_REGISTER_COMMAND(companion_push, companion_push);
QOR_REGISTER_COMMAND(companion_respond, companion_respond);
QOR_REGISTER_COMMAND(companion_read_file, companion_read_file);

}  // namespace qor::shell
