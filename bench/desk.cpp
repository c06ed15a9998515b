// The desk's costs: a call from a joined window to the host beside a bare loopback ping-pong of
// the same bytes, the desk steps of start-up (lock, listen, host file), and the time from the
// host's SIGKILL to the first answered call of a joined window.

#include "desk/desk.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/app_log.h"
#include "core/events.h"
#include "qor/base/process.h"
#include "qor/desk/frames.h"
#include "qor/desk/pending_calls.h"
#include "states/managed_states.h"

namespace {

using namespace qor::shell;
using nlohmann::json;

std::filesystem::path fresh_config_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qor-desk-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void quiet() {
  set_event_emitter(
      [](std::string_view, const std::string&) { return std::optional<std::string>(); });
  set_log_sink([](long long, std::string_view, LogLevel, std::string_view) {});
}

std::unique_ptr<App> make_window(const char* label) {
  auto app = std::make_unique<App>();
  manage_states(app->states);
  DeskWindowInfo own;
  own.id = label;
  own.pid = static_cast<std::uint32_t>(::getpid());
  desk_state(*app).set_entry(own);
  return app;
}

// One host and one joined window in this process, on one application-data folder.
struct Desk {
  Desk() {
    quiet();
    ::setenv("XDG_CONFIG_HOME", fresh_config_dir().c_str(), 1);
    host = make_window("w00000001");
    if (!desk_become_host_at_start(*host)) std::abort();
    joined = make_window("w00000002");
    desk_start_run(*joined);
    while (!desk_host_link(*joined)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::unique_ptr<App> host;
  std::unique_ptr<App> joined;
};

Desk& desk() {
  static Desk* shared = new Desk();  // lives until the process ends, like a window's desk
  return *shared;
}

qor::desk::Reply call_host(App& app, const std::string& op) {
  std::promise<qor::desk::Reply> answered;
  desk_call_host(app, op, nullptr, [&](qor::desk::Reply r) { answered.set_value(std::move(r)); });
  return answered.get_future().get();
}

void BM_DeskCallWindowsFromJoinedWindow(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state) {
    auto reply = call_host(*d.joined, "windows");
    if (!reply.is_ok()) state.SkipWithError(reply.error->c_str());
  }
}
BENCHMARK(BM_DeskCallWindowsFromJoinedWindow)->UseRealTime();

// The same request and reply bytes over a bare loopback connection, echoed by a thread.
void BM_LoopbackPingPongOfTheSameBytes(benchmark::State& state) {
  Desk& d = desk();
  std::string request = qor::desk::call_frame_text(1, "windows", nullptr) + "\n";
  std::string reply = qor::desk::ret_frame_text(1, call_host(*d.joined, "windows")) + "\n";
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread server([&] {
    int peer = ::accept(listener, nullptr, nullptr);
    std::string buffer;
    char chunk[8192];
    for (;;) {
      ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      while (buffer.find('\n') != std::string::npos) {
        buffer.erase(0, buffer.find('\n') + 1);
        (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(peer);
  });
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  char chunk[8192];
  for (auto _ : state) {
    (void)::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < reply.size()) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(client);
  server.join();
  ::close(listener);
}
BENCHMARK(BM_LoopbackPingPongOfTheSameBytes)->UseRealTime();

// The desk's part of start-up in the first window: desk.lock, the loopback listener and
// desk-host.json (each iteration on a fresh application-data folder).
void BM_DeskStepsOfSetup(benchmark::State& state) {
  quiet();
  const char* before = std::getenv("XDG_CONFIG_HOME");
  std::string saved = before != nullptr ? before : "";
  std::vector<std::unique_ptr<App>> windows;  // kept: a host keeps its lock for life
  for (auto _ : state) {
    state.PauseTiming();
    ::setenv("XDG_CONFIG_HOME", fresh_config_dir().c_str(), 1);
    windows.push_back(make_window("w0000000a"));
    state.ResumeTiming();
    if (!desk_become_host_at_start(*windows.back())) state.SkipWithError("no lock");
  }
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  // The windows' accept loops wait for ever on the shared runtime; they are never woken.
  for (auto& w : windows) (void)w.release();
}
BENCHMARK(BM_DeskStepsOfSetup)->Iterations(50)->Unit(benchmark::kMicrosecond);

#ifdef QOR_DESK_WINDOW
// A headless window process, read line by line.
struct Window {
  explicit Window(const std::filesystem::path& config) {
    qor::base::SpawnOptions options;
    options.program = QOR_DESK_WINDOW;
    options.env_changes = {{"XDG_CONFIG_HOME", config.string()}};
    options.stderr_mode = qor::base::Stdio::kNull;
    std::string error;
    child = qor::base::ChildProcess::spawn(options, &error);
    if (!child) std::abort();
    out = ::fdopen(child->take_stdout().release(), "r");
  }
  ~Window() {
    child->kill();
    child->wait();
    std::fclose(out);
  }
  std::string wait_for(const std::string& needle) {
    char line[65536];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      if (std::string(line).find(needle) != std::string::npos) return line;
    }
    std::abort();
  }
  // Calls "windows" on the host until a call is answered: one sent before this window saw the
  // link end fails with the link's text and is sent again.
  void answered_call() {
    for (int n = 1;; ++n) {
      std::string id = std::to_string(n);
      (void)child->write_stdin("host " + id + " windows null\n");
      if (wait_for("reply " + id + " ").find(" ok ") != std::string::npos) return;
    }
  }
  std::unique_ptr<qor::base::ChildProcess> child;
  FILE* out = nullptr;
};

// SIGKILL of the host, then a call from each of two joined windows; the time until both are
// answered (one of them by itself as the new host, the other over its new link).
void BM_TakeoverToFirstAnsweredCall(benchmark::State& state) {
  for (auto _ : state) {
    auto config = fresh_config_dir();
    auto host = std::make_unique<Window>(config);
    host->wait_for("this window is the host");
    Window a(config), b(config);
    a.wait_for("joined the host");
    b.wait_for("joined the host");
    auto start = std::chrono::steady_clock::now();
    host->child->kill();
    std::thread other([&] { b.answered_call(); });
    a.answered_call();
    other.join();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_TakeoverToFirstAnsweredCall)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
