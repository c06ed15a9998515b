// An agent's terminal/run of `seq 1 100000`, from the command to the page's events: the host
// tool reads the command's output and relays it through the desktop's own agent host to the
// event emitter the window would deliver to the page. Next to it, the same command with its output
// thrown away: the cost of the command itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/shell_agent_host.h"
#include "core/app.h"
#include "core/events.h"
#include "qor/agent/host_tools.h"
#include "qor/agent/permission.h"
#include "qor/base/process.h"

namespace {

constexpr int kLines = 100000;
const std::string kCommand = "seq 1 " + std::to_string(kLines);

void BM_SeqToDevNull(benchmark::State& state) {
  for (auto _ : state) {
    qor::base::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", kCommand + " > /dev/null"};
    options.stdin_mode = qor::base::Stdio::kNull;
    std::string error;
    auto child = qor::base::ChildProcess::spawn(options, &error);
    if (!child) {
      state.SkipWithError(error.c_str());
      break;
    }
    child->wait();
  }
}
BENCHMARK(BM_SeqToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgentCommandOutputToPage(benchmark::State& state) {
  std::atomic<long> events{0};
  std::atomic<long> lines{0};
  // What the window's emitter gets: the event name and its JSON text, as it would hand them on.
  qor::shell::set_event_emitter([&](std::string_view name, const std::string& json) {
    if (name == "agent:command-output") {
      ++events;
      std::string text = nlohmann::json::parse(json)["text"].get<std::string>();
      lines += std::count(text.begin(), text.end(), '\n');
    }
    return std::optional<std::string>();
  });

  qor::shell::App app;
  qor::agent::ApprovalPolicy policy;
  policy.auto_approve_commands = true;
  auto tools = qor::agent::host_tools_new(std::filesystem::temp_directory_path(),
                                          qor::agent::permission_state_new(
                                              "bench", [](std::string, nlohmann::json) {}, policy),
                                          qor::shell::make_shell_agent_host(app), "bench");

  long total_events = 0;
  for (auto _ : state) {
    events = 0;
    lines = 0;
    // Answers once the command has ended and every line of its output has been relayed.
    auto outcome = tools->dispatch_now("terminal/run", {{"command", kCommand}});
    if (!outcome.ok() || lines.load() != kLines) {
      state.SkipWithError("the command's output did not reach the page whole");
      break;
    }
    total_events += events.load();
  }
  qor::shell::set_event_emitter(nullptr);

  state.SetItemsProcessed(state.iterations() * kLines);
  state.counters["page_events"] =
      state.iterations() > 0 ? static_cast<double>(total_events) / state.iterations() : 0;
}
BENCHMARK(BM_AgentCommandOutputToPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
