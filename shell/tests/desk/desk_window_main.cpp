// One window's desk without a window: the same desk code as qor_shell, with the window and the page
// faked. Commands come on standard input, one a line:
//   cmd ID NAME JSON          a page command through the dispatcher
//   host ID OP JSON           desk_call_host
//   route FROM ID|- METHOD JSON   an outside request routed by this window (as host)
//   respond DEVICE ID JSON    this window's page answers a routed request (the host answers
//                             here, a joined window over its link)
//   state JSON                the companion reports a change of its state (in the host)
//   starve-fds / feed-fds     the soft descriptor limit set to what is open now, and back
//   wakeups                   prints "wakeups N", how often the host's accept loop woke
// and everything the page and the log would see goes to standard output, one a line:
//   reply ID ok|err JSON      event NAME JSON      log CATEGORY LEVEL MESSAGE
//   companion COMMAND JSON    deliver TARGET JSON  raise      launch FOLDER
// "--short-waits" shortens the desk's waits so tests of timeouts run quickly.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "companion/companion_service.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/setup.h"
#include "core/window_host.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "desk/desk_link.h"
#include "qor/desk/frames.h"
#include "states/managed_states.h"

namespace {

using namespace qor::shell;
using nlohmann::json;

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct FakeWindow : WindowHost {
  void set_title(std::string) override {}
  void request_attention() override { say("attention"); }
  void raise() override { say("raise"); }
  void close_pane(std::string_view) override {}
  void destroy_main() override {}
  void exit(int) override {}
};

json parse_or_null(const std::string& text) {
  return json::parse(text.empty() ? "null" : text, nullptr, false);
}

Reply::Sender print_reply(std::string id) {
  return [id](bool ok, std::string json_text) {
    say("reply " + id + (ok ? " ok " : " err ") + json_text);
  };
}

void print_outcome(const std::string& id, const qor::desk::Reply& reply) {
  if (reply.is_ok()) {
    say("reply " + id + " ok " + reply.value.dump());
  } else {
    say("reply " + id + " err " + json(*reply.error).dump());
  }
}

}  // namespace

int main(int argc, char** argv) {
  App app;
  app.args.assign(argv, argv + argc);
  manage_states(app.states);
  FakeWindow window;
  app.window = &window;
  app.close.hooks.emit_close_requested = [] { say("event window:close-requested null"); };
  // The page that would answer the close request is fake: the window stays for the test to end.
  app.close.hooks.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
  app.close.hooks.spawn_exit_watchdog = [] {};

  set_event_emitter([](std::string_view name, const std::string& payload) {
    say("event " + std::string(name) + " " + payload);
    return std::optional<std::string>();
  });
  set_log_sink([](long long, std::string_view category, LogLevel level, std::string_view message) {
    say("log " + std::string(category) + " " + std::string(log_level_name(level)) + " " +
        std::string(message));
  });

  DeskState& desk = desk_state(app);
  for (const std::string& arg : app.args) {
    if (arg != "--short-waits") continue;
    desk.waits.call = std::chrono::milliseconds(3000);
    desk.waits.adopt = std::chrono::milliseconds(2000);
    desk.waits.open_window = std::chrono::milliseconds(1000);
    desk.waits.hello = std::chrono::milliseconds(1000);
  }
  desk.peers.companion_handle = [](App&, const std::string& command, const json& args) {
    say("companion " + command + " " + args.dump());
    return qor::desk::Reply::ok({{"command", command}});
  };
  desk.peers.companion_send = [](const std::string& device, const qor::desk::PeerMessage& m) {
    json message = {{"k", m.kind}};
    if (m.id) message["id"] = *m.id;
    if (m.method) message["m"] = *m.method;
    if (m.payload) message["p"] = *m.payload;
    if (m.error) message["e"] = *m.error;
    say("deliver " + device + " " + message.dump());
    return true;
  };

  auto launch = [](const std::optional<std::string>& folder) {
    say("launch " + folder.value_or("-"));
    return std::optional<std::string>();
  };
  desk.peers.launch_window = launch;
  SetupSeams seams;
  desk_fill_setup_seams(app, seams);
  seams.launch = launch;
  app_setup(app, seams);
  say("started " + desk_own_label(app) + (desk_is_host(app) ? " host" : " joining"));

  rlimit saved_limit{};
  ::getrlimit(RLIMIT_NOFILE, &saved_limit);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("state ", 0) == 0) {
      companion_emit_state(app, parse_or_null(line.substr(6)));
      continue;
    }
    std::istringstream in(line);
    std::string verb, id, name, rest;
    in >> verb >> id >> name;
    std::getline(in >> std::ws, rest);
    if (verb == "cmd") {
      json args = parse_or_null(rest);
      invoke_dispatch(app, name, CallPayload(args.is_object() ? args : json::object()), "main",
                      Reply(name, print_reply(id)));
    } else if (verb == "host") {
      desk_call_host(app, name, parse_or_null(rest),
                     [id](qor::desk::Reply reply) { print_outcome(id, reply); });
    } else if (verb == "route") {
      std::istringstream more(rest);
      std::string method, params;
      more >> method;
      std::getline(more >> std::ws, params);
      std::optional<std::uint64_t> request_id;
      if (name != "-") request_id = std::stoull(name);
      desk_route_request(app, id, request_id, method, parse_or_null(params));
    } else if (verb == "respond") {
      std::uint64_t request = std::stoull(name);
      json result = parse_or_null(rest);
      if (desk_is_host(app)) {
        desk_companion_respond(app, desk_own_label(app), id, request, result, std::nullopt);
      } else if (auto link = desk_host_link(app)) {
        link->send(qor::desk::respond_frame_text(id, request, result, std::nullopt));
      }
    } else if (verb == "starve-fds") {
      // Every descriptor number from the lowest free one on is over the limit.
      int lowest_free = ::dup(0);
      ::close(lowest_free);
      rlimit starved = saved_limit;
      starved.rlim_cur = static_cast<rlim_t>(lowest_free);
      ::setrlimit(RLIMIT_NOFILE, &starved);
      say("starved");
    } else if (verb == "feed-fds") {
      ::setrlimit(RLIMIT_NOFILE, &saved_limit);
      say("fed");
    } else if (verb == "wakeups") {
      auto host = desk_host_role(app);
      say("wakeups " + std::to_string(host ? host->accept_wakeups.load() : 0));
    } else if (verb == "quit") {
      break;
    }
  }
  std::fflush(stdout);
  _exit(0);
}
