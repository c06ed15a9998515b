// The operations every window runs on the host.

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/launch.h"
#include "core/runtime.h"
#include "core/start_mode.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "qor/base/atomic_file.h"
#include "qor/desk/frames.h"
#include "qor/desk/records.h"
#include "qor/desk/texts.h"

namespace qor::shell {

using desk::Reply;
using nlohmann::json;

namespace {

// The error_code form makes a missing or unreadable path count as no folder instead of throwing.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Answers once, whichever of the waiter and its deadline comes first.
struct Once {
  explicit Once(DeskDone done) : done(std::move(done)) {}
  void answer(Reply reply) {
    // exchange gives the previous value, so exactly one caller sees false, even when the waiter
    // and the deadline run on different threads.
    if (!answered.exchange(true)) done(std::move(reply));
  }
  std::atomic<bool> answered{false};
  DeskDone done;
};

std::optional<std::string> launch(App& app, const std::optional<std::string>& folder) {
  const DeskPeers& peers = desk_state(app).peers;
  return peers.launch_window ? peers.launch_window(folder) : launch_instance(folder);
}

void open_window(App& app, DeskHost& host, const json& args, DeskDone done) {
  auto path = desk::json_string_field(args, "path");
  // Compared as JSON values, so only a real true asks for waiting; 1 or "true" does not, and
  // neither throws.
  bool wait = args.is_object() && args.value("wait", json()) == true;
  if (start_mode(app.args) == StartMode::safe) return done(Reply::fail(desk::text::kSafeMode));
  if (!path) {
    if (auto failure = launch(app, std::nullopt)) return done(Reply::fail(*failure));
    return done(Reply::ok({{"window", nullptr}}));
  }
  if (!is_folder(*path)) return done(Reply::fail("not a folder: " + *path));
  auto list = desk_window_list(app, host);
  // A folder that some window already holds is not opened twice: the caller gets that window's
  // label with "existing" set and nothing is launched.
  if (auto holder = desk::window_for_root(list.windows, desk_path_key, *path, std::nullopt)) {
    return done(Reply::ok({{"existing", true}, {"window", *holder}}));
  }
  auto once = std::make_shared<Once>(std::move(done));
  if (wait) {
    // Added before the window exists, so a quick claim is not missed.
    host.root_waiters.add(desk_path_key(*path), [once](const std::string& label) {
      once->answer(Reply::ok({{"window", label}}));
    });
  }
  // The waiter stays listed after a failed launch or a passed deadline. A later claim of the
  // folder still wakes it, but Once lets that second answer go nowhere.
  if (auto failure = launch(app, *path)) return once->answer(Reply::fail(*failure));
  // Without waiting the new window's label is not known yet, so the answer carries null.
  if (!wait) return once->answer(Reply::ok({{"window", nullptr}}));
  run_after(desk_state(app).waits.open_window,
            [once] { once->answer(Reply::fail(desk::text::kOpenLate)); });
}

Reply claim(App& app, DeskHost& host, const std::string& from, const json& args) {
  auto root = desk::json_string_field(args, "root");
  {
    // The test and the record under one hold: two windows never both hold one folder. The wake
    // and the publication call into other parts, so they come after the hold.
    auto lock = host.registry.claim_lock();
    // A claim without a root skips the test and records that the window holds no folder.
    if (root) {
      auto list = desk_window_list(app, host);
      if (auto other = desk::window_for_root(list.windows, desk_path_key, *root, from)) {
        // The call itself succeeded, so a refusal is an ok reply with "ok" false inside. If A
        // holds /a and B claims it, B gets {"ok": false, "window": "A"} and nothing is recorded.
        return Reply::ok({{"ok", false}, {"window", *other}});
      }
    }
    desk_record_window_root(app, host, from, root);
  }
  desk_announce_window_root(app, host, from, root);
  return Reply::ok({{"ok", true}});
}

void close_others(App& app, DeskHost& host, const std::string& from, DeskDone done) {
  auto plan = desk::plan_close_others(desk_window_list(app, host), from);
  // Written before the first window is asked to close, while the folders are still known from the
  // window list. desk_take_reopen_folders reads the same file.
  if (!plan.roots.empty()) {
    (void)base::write_file_atomic(desk_reopen_file_path(), desk::reopen_file_text(plan.roots));
  }
  auto asked = plan.ask.size();
  // One window after the other; each answer or failure moves on to the next.
  auto next = std::make_shared<std::function<void(std::size_t)>>();
  *next = [&app, plan = std::move(plan), done = std::move(done), next, asked](std::size_t i) {
    // For two windows the steps run with i = 0, 1 and 2, and the last one answers with asked = 2;
    // with none to ask, the first step answers 0. The number counts windows asked, including those
    // that failed to answer.
    if (i == plan.ask.size()) {
      done(Reply::ok({{"asked", asked}}));
      *next = nullptr;  // lets go of the cycle
      return;
    }
    desk_call_window(app, plan.ask[i], "close", nullptr, [next, i](Reply) {
      // The next step is handed to the runtime instead of being called directly from the reply
      // callback. The test covers a reply that comes in after the chain has ended.
      run_on_runtime([next, i] {
        if (*next) (*next)(i + 1);
      });
    });
  };
  (*next)(0);
}

Reply peer_command(App& app, const std::string& op, const json& args) {
  DeskPeers& peers = desk_state(app).peers;
  if (op.starts_with("companion.")) {
    // Cuts off the 10 characters of "companion.", so "companion.start" becomes "start". What
    // reaches the code after this branch must begin with the 5 characters of "hook.", which
    // desk_host_op has checked.
    std::string command = op.substr(10);
    if (!peers.companion_handle) return Reply::fail("unknown companion command: " + command);
    return peers.companion_handle(app, command, args);
  }
  std::string command = op.substr(5);
  if (!peers.hook_handle) return Reply::fail("unknown hook command: " + command);
  return peers.hook_handle(app, command, args);
}

}  // namespace

void desk_host_op(App& app, std::string from, std::string op, json args, DeskDone done) {
  auto host = desk_host_role(app);
  // The role is looked up for each operation, and the shared pointer keeps the host object alive
  // while this function runs.
  if (!host) return done(Reply::fail(desk::text::kNotHost));
  if (op.starts_with("companion.") || op.starts_with("hook.")) {
    return done(peer_command(app, op, args));
  }
  if (op == "open") return open_window(app, *host, args, std::move(done));
  if (op == "where") {
    auto root = desk::json_string_field(args, "root");
    if (!root) return done(Reply::fail("which folder?"));
    auto list = desk_window_list(app, *host);
    auto other = desk::window_for_root(list.windows, desk_path_key, *root, from);
    return done(Reply::ok(other ? json(*other) : json(nullptr)));
  }
  if (op == "claim") return done(claim(app, *host, from, args));
  if (op == "focus" || op == "handoff") {
    auto window = desk::json_string_field(args, "window");
    if (!window) return done(Reply::fail("which window?"));
    if (op == "focus") {
      // Whatever value the window returns is replaced by null on success; failures pass through
      // unchanged.
      return desk_call_window(app, *window, "focus", nullptr, [done](Reply reply) {
        done(reply.is_ok() ? Reply::ok(nullptr) : reply);
      });
    }
    // A missing record is passed on as null, so the window asked to adopt still gets the field.
    json record = args.is_object() && args.contains("record") ? args["record"] : json();
    return desk_call_window(app, *window, "adopt", {{"record", record}}, std::move(done));
  }
  if (op == "windows") return done(Reply::ok(desk::window_list_json(desk_window_list(app, *host))));
  if (op == "settings") {
    desk_broadcast_settings(app, *host, from);
    return done(Reply::ok(nullptr));
  }
  if (op == "close_others") return close_others(app, *host, from, std::move(done));
  done(Reply::fail("unknown desk call: " + op));
}

}  // namespace qor::shell
