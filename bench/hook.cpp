// The hook server's costs: measuring a large executable (the node binary) beside `sha256sum` on
// the same file in the same run, the same measurement once cached, and one request's round trip
// from a client through the host's routing to the page's answer and back.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "core/events.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "hook/hook_server.h"
#include "hook_client.h"
#include "qor/base/unique_fd.h"
#include "qor/hook/exe_hash.h"
#include "qor/hook/socket_place.h"
#include "settings/settings_state.h"
#include "states/hook_state.h"

// Times the hash of an executable read in full, by a separate tool and from a filled cache, and
// then a request through a running hook server. For the last, RoundTripHost builds the host's
// state in this process and takes over two global callbacks: the log sink tells it when the server
// listens, and the event emitter answers requests in place of a page. The client must be on the
// allowed list before it says hello, and must be greeted before its first request.
extern char** environ;

namespace {

using nlohmann::json;
using namespace qor;

// Returns the first match with symbolic links resolved, or an empty path when there is none, which
// the callers turn into a skipped benchmark.
std::filesystem::path node_binary() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::filesystem::path candidate = std::filesystem::path(dir) / "node";
    if (std::filesystem::exists(candidate)) return std::filesystem::canonical(candidate);
  }
  return {};
}

void BM_ExeHashOfNode(benchmark::State& state) {
  auto node = node_binary();
  if (node.empty()) return state.SkipWithError("node is not installed");
  for (auto _ : state) {
    // A new descriptor each time starts at offset 0, so the whole file is read in every iteration;
    // only the kernel's page cache carries over.
    base::UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    benchmark::DoNotOptimize(hook::sha256_of_fd(fd.get()));
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(node));
}
BENCHMARK(BM_ExeHashOfNode)->Unit(benchmark::kMillisecond);

void BM_Sha256sumOfNode(benchmark::State& state) {
  auto node = node_binary();
  if (node.empty()) return state.SkipWithError("node is not installed");
  for (auto _ : state) {
    // The quotes keep a path with spaces in one piece for the shell. The time includes starting
    // that shell and the tool.
    std::string command = "sha256sum '" + node.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(node));
}
BENCHMARK(BM_Sha256sumOfNode)->Unit(benchmark::kMillisecond);

// A node process that waits, measured through its pid as a connecting client would be; the first
// measurement fills the cache, the loop measures the cached one.
void BM_ExeHashOfARunningNodeCached(benchmark::State& state) {
  auto node = node_binary();
  if (node.empty()) return state.SkipWithError("node is not installed");
  std::string program = node.string();
  // posix_spawn wants writable strings and a closing null pointer; program has to outlive the
  // call, as argv points into it. The timer keeps node alive for ten minutes, and it is killed
  // after the loop.
  std::vector<char*> argv = {program.data(), const_cast<char*>("-e"),
                             const_cast<char*>("setTimeout(() => {}, 600000)"), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return state.SkipWithError("could not start node");
  }
  hook::ExeHashCache cache;
  std::string error;
  // There is no return here: after SkipWithError the loop runs no iterations, and the code below
  // it still ends and reaps the child.
  if (!hook::measure_process_exe(pid, cache, &error)) state.SkipWithError(error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(hook::measure_process_exe(pid, cache, &error));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_ExeHashOfARunningNodeCached)->Unit(benchmark::kMicrosecond);

// The desk host with its page stood in by the event emitter: every companion:request is answered
// at once through the same respond path the page's companion_respond takes.
struct RoundTripHost {
  RoundTripHost() {
    app.states.emplace<shell::SettingsState>();
    app.states.emplace<shell::HookState>();
    app.states.emplace<shell::DeskState>().update_entry([](shell::DeskWindowInfo& own) {
      own.id = "main";
      own.ready = true;
    });
    shell::desk_state(app).set_host(std::make_shared<shell::DeskHost>(base::UniqueFd()));
    shell::hook_fill_seams(app);
    // Both callbacks are in place before hook_start, or the line that reports listening could be
    // missed. The earlier ones are kept for the destructor to put back.
    previous_sink = shell::set_log_sink(
        [this](long long, std::string_view category, shell::LogLevel, std::string_view message) {
          if (category != "hook") return;
          std::lock_guard lock(mutex);
          if (message.rfind("the local hook is listening on ", 0) == 0) listening = true;
          changed.notify_all();
        });
    previous_emitter =
        shell::set_event_emitter([this](std::string_view name, const std::string& text) {
          if (name == "companion:request") {
            json request = json::parse(text);
            // The answer is given inside the emitter call itself, so the round trip contains no
            // waiting for a page.
            shell::desk_companion_respond(app, "main", request["device"], request["id"],
                                          json{{"ok", true}}, std::nullopt);
          }
          return std::optional<std::string>();
        });
    shell::hook_start(app);
    // Locked only after hook_start returns, since the sink takes the same mutex and may run during
    // that call. If the line has already come, the flag is set and the wait ends at once; after 20
    // seconds it gives up, and the benchmark then checks for a server.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [this] { return listening; });
  }
  ~RoundTripHost() {
    // The hook is stopped first because the callbacks use this object; only then are the previous
    // ones put back.
    shell::hook_stop(app);
    shell::set_event_emitter(std::move(previous_emitter));
    shell::set_log_sink(std::move(previous_sink));
  }
  shell::App app;
  std::mutex mutex;
  std::condition_variable changed;
  bool listening = false;
  shell::EventEmitter previous_emitter;
  shell::LogSink previous_sink;
};

void BM_HookRequestRoundTrip(benchmark::State& state) {
  RoundTripHost host;
  auto server = shell::hook_state(host.app).server();
  if (!server) return state.SkipWithError("the hook did not start");
  std::string hash = hook::testing::own_exe_hash();
  host.app.states.find<shell::SettingsState>()->change([&](shell::Settings& s) {
    // The entry carries this executable's own hash, the same one the hello names, because the
    // client runs inside the benchmark process.
    s.hook.allowed_apps = {{"bench", hash, 1, "", ""}};
  });
  hook::testing::HookTestClient client(server->address);
  // In this initializer the inner braces make an array, so app is sent as ["bench", hash] and not
  // as an object.
  client.line(
      json{{"t", "hello"}, {"secret", server->shared->secret()}, {"app", {"bench", hash}}}.dump());
  if (!client.read_line()) return state.SkipWithError("not greeted");
  std::uint64_t id = 0;
  for (auto _ : state) {
    // The next request goes out only after the last answer, so one is under way at a time; the ids
    // run 1, 2, 3 and so on.
    client.line(R"({"t":"request","method":"agent.catalog","id":)" + std::to_string(++id) + "}");
    if (!client.read_line()) return state.SkipWithError("no answer");
  }
}
// Wall-clock time is used because the server's share of the work need not run on the benchmark's
// thread, whose CPU time would leave it out.
BENCHMARK(BM_HookRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
