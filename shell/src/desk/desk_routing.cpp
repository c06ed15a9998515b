// Requests of phones and hook clients, routed in the host to the page of the window they name,
// and the answers and pushes that go back.

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "core/runtime.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "desk/desk_link.h"
#include "qor/desk/frames.h"
#include "qor/desk/texts.h"

namespace qor::shell {

using desk::PeerMessage;
using nlohmann::json;

namespace {

void forget_hello(DeskHost& host, const std::string& from, std::optional<std::uint64_t> id) {
  // Erasing a key that is not there does nothing, so callers need not check whether the request
  // was a hello.
  host.pending_hellos.update([&](auto& pending) { pending.erase({from, id.value_or(0)}); });
}

void select_conversation(App& app, std::string from, std::optional<std::uint64_t> id,
                         std::string target, std::optional<std::string> conv) {
  // Values are captured by copy because the answer may come after this function has returned. The
  // conversation is selected only once the window has accepted the focus call.
  desk_call_window(app, target, "focus", nullptr, [&app, from, id, target, conv](desk::Reply r) {
    PeerMessage answer = PeerMessage::response(id.value_or(0), {{"ok", true}, {"window", target}});
    if (!r.is_ok()) {
      answer = PeerMessage::failure(id.value_or(0), "window-closed: " + *r.error);
    } else if (conv) {
      json payload = {{"conversation", *conv}};
      // The host's own page is reached by a local event, while another window gets an event frame
      // that its handle_joined_frame emits under the same name.
      if (target == desk_own_label(app)) {
        emit_or_log("hook:select-conversation", payload);
      } else if (auto host = desk_host_role(app)) {
        if (auto link = host->registry.link_of(target)) {
          link->send(desk::event_frame_text("hook:select-conversation", payload));
        }
      }
    }
    // Without an id the sender expects no answer, so a failure is not reported either.
    if (id) desk_deliver_event(app, from, answer);
  });
}

}  // namespace

void desk_route_request(App& app, std::string from, std::optional<std::uint64_t> id,
                        std::string method, json params) {
  auto host = desk_host_role(app);
  if (!host) return;
  std::string own = desk_own_label(app);
  desk::RoutePlan plan = desk::plan_route(method, params, id.has_value());
  // Noted before the request is handled, so this sender already counts as window-aware in
  // publications that follow.
  if (plan.window_aware) host->window_aware.update([&](auto& aware) { aware.insert(from); });

  if (plan.kind == desk::RoutePlan::Kind::windows_list) {
    if (id) {
      desk_deliver_event(
          app, from,
          PeerMessage::response(*id, desk::window_list_json(desk_window_list(app, *host))));
    }
    return;
  }
  // A request that names no window goes to the host's own page.
  std::string target = plan.window.value_or(own);
  if (plan.kind == desk::RoutePlan::Kind::focus) {
    run_on_runtime([&app, from = std::move(from), id, target, conv = plan.conversation] {
      select_conversation(app, from, id, target, conv);
    });
    return;
  }
  // Recorded before the request leaves, because the window may answer at once and
  // desk_companion_respond must find the entry. The paths below that fail to deliver take it out
  // again.
  if (plan.pending_hello) host->pending_hellos.update([&](auto& p) { p.insert({from, *id}); });

  // An unknown window counts as ready here, so it falls through to the missing link below and is
  // answered with the closed text instead of the not-ready one.
  bool ready = target == own ? desk_state(app).entry().ready
                             : host->registry.ready_of(target).value_or(true);
  if (!ready) {
    forget_hello(*host, from, id);
    if (id) desk_deliver_event(app, from, PeerMessage::failure(*id, desk::text::kNotReady));
    return;
  }
  json routed = desk::routed_request(from, id, method, params);
  if (target == own) {
    emit_or_log("companion:request", routed);
    return;
  }
  auto link = host->registry.link_of(target);
  // send returns false once the link is ending, so a window that closes at this moment is treated
  // like one without a link. A true result means only that the frame was queued; the answer comes
  // back through desk_companion_respond.
  if (link && link->send(desk::request_frame_text(routed))) return;
  forget_hello(*host, from, id);
  if (id) desk_deliver_event(app, from, PeerMessage::failure(*id, desk::text::kRoutedClosed));
}

void desk_deliver_event(App& app, const std::string& target, const PeerMessage& message) {
  DeskPeers& peers = desk_state(app).peers;
  // The "hook:" prefix of a target chooses the channel; other targets are taken as companion
  // devices. A channel whose function is not set drops the message.
  if (!target.starts_with("hook:")) {
    if (peers.companion_send) peers.companion_send(target, message);
    return;
  }
  if (!peers.hook_send) return;
  // A message for which hook_frame_text gives no line is not sent to hook clients.
  if (auto line = desk::hook_frame_text(message)) peers.hook_send(target, std::move(*line));
}

void desk_companion_respond(App& app, const std::string& responder, const std::string& target,
                            std::uint64_t id, json result,
                            const std::optional<std::string>& error) {
  auto host = desk_host_role(app);
  if (!host) return;
  bool was_hello = false;
  // erase gives the number of entries removed, so looking up and forgetting happen in one step.
  // This comes before the error test, so a failed hello is forgotten too.
  host->pending_hellos.update([&](auto& pending) { was_hello = pending.erase({target, id}) > 0; });
  if (error) return desk_deliver_event(app, target, PeerMessage::failure(id, *error));
  if (was_hello) {
    // A page answers only for its own window, so the host adds the current window list to a
    // hello's result before it goes out.
    result =
        desk::complete_hello(std::move(result), responder, desk_window_list(app, *host).windows);
  }
  desk_deliver_event(app, target, PeerMessage::response(id, std::move(result)));
}

void desk_companion_push(App& app, const std::string& sender, const std::string& method,
                         json payload, const std::optional<std::string>& device) {
  auto host = desk_host_role(app);
  if (!host) return;
  payload = desk::push_payload(std::move(payload), sender);
  // The sender's label decides this, so push_targets can treat pushes of the host's own window
  // differently from those of joined windows.
  bool from_host = sender == desk_own_label(app);
  auto targets =
      desk::push_targets(device, desk_status_targets(app), host->window_aware.get(), from_host);
  auto message = PeerMessage::event(method, std::move(payload));
  for (const auto& target : targets) desk_deliver_event(app, target, message);
}

}  // namespace qor::shell
