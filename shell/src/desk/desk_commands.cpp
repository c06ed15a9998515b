// The page's desk commands: most send one operation to the host and pass its answer on.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "desk/desk.h"

namespace qor::shell {
namespace {

using desk::Reply;
using nlohmann::json;

// Keeps the key in the message with an explicit null instead of leaving it out.
json optional_json(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Sends `op` to the host and answers the page with `map` of the host's answer.
void ask_host(
    Invocation& call, std::string op, json args,
    std::function<json(json)> map = [](json value) { return value; }) {
  // The page's reply is deferred because the host's answer may come later and on another thread. A
  // failed answer is rejected with its error text and never reaches `map`, so the mapping
  // functions below see successful answers only.
  shell::Reply reply = call.defer();
  desk_call_host(call.app(), std::move(op), std::move(args),
                 [reply, map = std::move(map)](Reply answer) {
                   if (!answer.is_ok()) return reply.reject(*answer.error);
                   reply.resolve(map(std::move(answer.value)));
                 });
}

// The host decides on the claim, and this window's own entry changes only after it agrees. The
// mapping function is used for that side effect and returns the answer unchanged, so the page
// still sees a refusal. A claim without a root clears the recorded one.
json desk_claim(Invocation& call) {
  auto root = call.opt<std::string>("root");
  App& app = call.app();
  ask_host(call, "claim", {{"root", optional_json(root)}}, [&app, root](json answer) {
    // A missing "ok" reads as null, which is not equal to true, so it counts as a refusal.
    if (answer.is_object() && answer.value("ok", json()) == true) {
      desk_state(app).update_entry([&](DeskWindowInfo& own) {
        own.root = root;
        own.name = desk::desk_root_name(root);
      });
    }
    return answer;
  });
  return nullptr;
}

// Anything but a string from the host becomes null, so the page gets either a label or nothing.
json desk_where(Invocation& call) {
  auto root = call.arg<std::string>("root");
  ask_host(call, "where", {{"root", root}},
           [](json answer) { return answer.is_string() ? answer : json(nullptr); });
  return nullptr;
}

json desk_focus(Invocation& call) {
  auto window = call.arg<std::string>("window");
  ask_host(call, "focus", {{"window", window}}, [](json) { return json(nullptr); });
  return nullptr;
}

json desk_open_window(Invocation& call) {
  auto path = call.opt<std::string>("path");
  bool wait = call.arg<bool>("wait");
  ask_host(call, "open", {{"path", optional_json(path)}, {"wait", wait}});
  return nullptr;
}

json desk_close_others(Invocation& call) {
  ask_host(call, "close_others", nullptr);
  return nullptr;
}

// The window's own label is added here, after the host has answered, so the page can tell which
// entry in the list is itself.
json desk_windows(Invocation& call) {
  std::string me = desk_own_label(call.app());
  ask_host(call, "windows", nullptr, [me](json answer) {
    if (answer.is_object()) answer["me"] = me;
    return answer;
  });
  return nullptr;
}

json desk_handoff(Invocation& call) {
  auto window = call.arg<std::string>("window");
  auto record = call.arg<json>("record");
  ask_host(call, "handoff", {{"record", record}, {"window", window}},
           [](json) { return json(nullptr); });
  return nullptr;
}

// The second half of "adopt": `n` is the number sent with the "desk:adopt" event, and taking it
// completes the call that is waiting in this window. An `error` turns that into a failure. The
// host is not asked directly.
json desk_adopted(Invocation& call) {
  auto n = call.arg<std::uint64_t>("n");
  auto error = call.opt<std::string>("error");
  desk_state(call.app()).handoff().take(n, error ? Reply::fail(*error) : Reply::ok(nullptr));
  return nullptr;
}

// Counts that match the stored ones cause no report: going from 2, 1, 0 to 2, 0, 1 tells the host,
// while repeating 2, 0, 1 does not. The report is made once the update has returned, not from
// inside its callback.
json desk_update(Invocation& call) {
  auto conversations = call.arg<std::uint32_t>("conversations");
  auto working = call.arg<std::uint32_t>("working");
  auto waiting = call.arg<std::uint32_t>("waiting");
  bool changed = false;
  desk_state(call.app()).update_entry([&](DeskWindowInfo& own) {
    changed =
        own.conversations != conversations || own.working != working || own.waiting != waiting;
    own.conversations = conversations;
    own.working = working;
    own.waiting = waiting;
  });
  if (changed) desk_report_self(call.app());
  return nullptr;
}

// Only the first call reports to the host; later ones find `ready` already set.
json desk_listener_ready(Invocation& call) {
  bool was_ready = true;
  desk_state(call.app()).update_entry([&](DeskWindowInfo& own) {
    was_ready = own.ready;
    own.ready = true;
  });
  if (!was_ready) desk_report_self(call.app());
  return nullptr;
}

json desk_forget_reopen(Invocation&) {
  std::error_code ignored;
  // The error code overload keeps a file that is absent or cannot be deleted from throwing; the
  // page gets null either way.
  std::filesystem::remove(desk_reopen_file_path(), ignored);
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(desk_claim, desk_claim);
QOR_REGISTER_COMMAND(desk_where, desk_where);
QOR_REGISTER_COMMAND(desk_focus, desk_focus);
QOR_REGISTER_COMMAND(desk_open_window, desk_open_window);
QOR_REGISTER_COMMAND(desk_close_others, desk_close_others);
QOR_REGISTER_COMMAND(desk_windows, desk_windows);
QOR_REGISTER_COMMAND(desk_handoff, desk_handoff);
QOR_REGISTER_COMMAND(desk_adopted, desk_adopted);
QOR_REGISTER_COMMAND(desk_update, desk_update);
QOR_REGISTER_COMMAND(desk_listener_ready, desk_listener_ready);
QOR_REGISTER_COMMAND(desk_forget_reopen, desk_forget_reopen);

}  // namespace qor::shell
