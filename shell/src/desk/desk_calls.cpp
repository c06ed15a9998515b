// Calls between windows: a host operation from any window, a call from the host to one window,
// and the calls every window serves.

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "core/runtime.h"
#include "core/window_host.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "desk/desk_link.h"
#include "qor/desk/frames.h"
#include "qor/desk/texts.h"
#include "stores/workspace_key.h"

namespace qor::shell {

using nlohmann::json;

// The reference may be kept, because a registered state is neither replaced nor removed before the
// process exits.
DeskState& desk_state(App& app) {
  DeskState* desk = app.states.find<DeskState>();
  if (desk == nullptr) std::abort();  // registered at start by manage_states, before any use
  return *desk;
}

std::string desk_own_label(App& app) { return desk_state(app).entry().id; }
std::shared_ptr<DeskHost> desk_host_role(App& app) { return desk_state(app).host(); }
std::shared_ptr<DeskLink> desk_host_link(App& app) { return desk_state(app).link(); }
// Holding the role object is what makes a window the host. The role is kept until the process
// ends, so a true answer stays true.
bool desk_is_host(App& app) { return desk_host_role(app) != nullptr; }

std::string desk_path_key(std::string_view path) { return path_key_text(path); }

std::optional<std::string> desk_launch_workspace(DeskState& desk) { return desk.entry().root; }

void desk_raise_window(App& app) {
  if (app.window != nullptr) app.window->raise();
}

// `done` is stored under a fresh id before the frame is sent, so that even a very fast reply finds
// its entry. A failed send settles the entry at once with `kOtherGone`.
void desk_link_call(App& app, const std::shared_ptr<DeskLink>& link, const std::string& op,
                    const json& args, DeskDone done) {
  std::uint64_t id = link->pending().add(std::move(done));
  if (!link->send(desk::call_frame_text(id, op, args))) {
    link->pending().take(id, desk::Reply::fail(desk::text::kOtherGone));
    return;
  }
  // The timer holds the link weakly so as not to keep a closed one alive. It fires even after a
  // reply has come, so `take` must tolerate an id that is already gone.
  std::weak_ptr<DeskLink> weak = link;
  run_after(desk_state(app).waits.call, [weak, id] {
    if (auto alive = weak.lock())
      alive->pending().take(id, desk::Reply::fail(desk::text::kOtherSilent));
  });
}

namespace {

// Looks again for a link or the host role on each round, since an election may give this window
// either one. With `checks_left` at 2 it looks three times, with two waits between, and then fails
// with `kNoHost`.
void call_host_after(App& app, std::string op, json args, DeskDone done, int checks_left) {
  if (auto link = desk_host_link(app)) {
    desk_link_call(app, link, op, args, std::move(done));
    return;
  }
  if (desk_is_host(app)) {
    desk_host_op(app, desk_own_label(app), std::move(op), std::move(args), std::move(done));
    return;
  }
  if (checks_left == 0) {
    done(desk::Reply::fail(desk::text::kNoHost));
    return;
  }
  // The timer refers to `app` by reference, so `app` has to outlive the wait.
  run_after(desk_state(app).waits.host_check, [&app, op = std::move(op), args = std::move(args),
                                               done = std::move(done), checks_left]() mutable {
    call_host_after(app, std::move(op), std::move(args), std::move(done), checks_left - 1);
  });
}

}  // namespace

void desk_call_host(App& app, std::string op, json args, DeskDone done) {
  if (desk_is_host(app)) {
    desk_host_op(app, desk_own_label(app), std::move(op), std::move(args), std::move(done));
    return;
  }
  call_host_after(app, std::move(op), std::move(args), std::move(done),
                  desk_state(app).waits.host_checks);
}

// Calls to itself skip the link. For other targets only the host has a registry, so any other
// window gets `kUnknownWindow`, as does a label with no `DeskLink` behind it.
void desk_call_window(App& app, std::string target, std::string op, json args, DeskDone done) {
  if (target == desk_own_label(app)) {
    desk_window_call(app, op, args, std::move(done));
    return;
  }
  auto host = desk_host_role(app);
  auto link = host ? std::dynamic_pointer_cast<DeskLink>(host->registry.link_of(target)) : nullptr;
  if (!link) {
    done(desk::Reply::fail(desk::text::kUnknownWindow));
    return;
  }
  desk_link_call(app, link, op, args, std::move(done));
}

// For "focus" and "close" an ok means that the request was passed on, not that the window has
// finished acting on it.
void desk_window_call(App& app, const std::string& op, const json& args, DeskDone done) {
  if (op == "focus") {
    desk_raise_window(app);
    done(desk::Reply::ok(nullptr));
  } else if (op == "close") {
    app.close.on_close_request();
    done(desk::Reply::ok(nullptr));
  } else if (op == "adopt") {
    DeskState& desk = desk_state(app);
    json record = args.is_object() && args.contains("record") ? args["record"] : json();
    // The number is registered before the event goes out; the page returns it through
    // `desk_adopted`, which settles `done`. If it does not, the timer below answers `kNotAdopted`.
    std::uint64_t n = desk.handoff().add(std::move(done));
    emit_or_log("desk:adopt", {{"n", n}, {"record", record}});
    run_after(desk.waits.adopt,
              [&desk, n] { desk.handoff().take(n, desk::Reply::fail(desk::text::kNotAdopted)); });
  } else {
    done(desk::Reply::fail("unknown window call: " + op));
  }
}

}  // namespace qor::shell
