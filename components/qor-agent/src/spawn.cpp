/*
 * Starts an agent as a child process and sees it through the initialize exchange. The process is
 * spawned, its pipes are taken, and a session is built around it before detached coroutines begin
 * reading stdout and stderr. Only then is the request sent, so its answer finds a running reader.
 * The caller gets either the session with the parsed result, which the supervisor later enters in
 * its table, or one sentence saying why the start failed.
 */
#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <utility>

#include "agent_session.h"
#include "qor/base/path_search.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {
namespace {

constexpr std::string_view kClientName = "Quorvane";
constexpr std::string_view kClientVersion = "0.1.0";

// Announced in this order under "hostTools", even when no tools factory was given.
const char* const kHostTools[] = {"fs/read",         "fs/write",        "fs/edit",
                                  "fs/list",         "search/files",    "search/content",
                                  "diagnostics/get", "editor/state",    "terminal/run",
                                  "terminal/start",  "terminal/output", "terminal/stop"};

// The program to start: a bare name is looked up along the entry's own PATH first, when it sets
// one, then along ours (the process layer does the latter).
std::string program_of(const AgentSpec& spec) {
  // A slash makes the command a path, so it is passed on unchanged and no search is made.
  if (spec.command.find('/') != std::string::npos) return spec.command;
  auto path = spec.env.find("PATH");
  if (path != spec.env.end()) {
    if (auto found = base::find_on_path(spec.command, path->second)) return found->string();
  }
  return spec.command;
}

// The process layer's sentence names the program itself; ours names it once, as the entry has it.
std::string start_failure_reason(const std::string& error, const std::string& program) {
  // For the program "foo", "could not start foo: not found" becomes "not found"; an error without
  // this exact prefix is returned whole.
  std::string prefix = "could not start " + program + ": ";
  if (error.rfind(prefix, 0) == 0) return error.substr(prefix.size());
  return error;
}

// `root` is the canonicalized path, not the one in `start`. The name is its last component, which
// is empty for "/".
nlohmann::json initialize_params(const command::Start& start, const std::filesystem::path& root) {
  nlohmann::json tools = nlohmann::json::array();
  for (const char* tool : kHostTools) tools.push_back(tool);
  return {{"protocolVersion", kProtocolVersion},
          {"sessionId", start.session_id},
          {"client", {{"name", kClientName}, {"version", kClientVersion}}},
          {"workspace",
           {{"root", workspace::path_text(root)}, {"name", workspace::path_text(root.filename())}}},
          {"hostTools", std::move(tools)},
          {"resume", start.resume}};
}

}  // namespace

// The arguments are references used across suspensions, so they must outlive the task. The
// supervisor's start_child keeps `start` in its own frame and passes its members for the rest.
Task<base::Outcome<StartedAgent, std::string>> spawn_agent(const command::Start& start,
                                                           const base::EventSink& sink,
                                                           const HostToolsFactory& tools,
                                                           const AgentTimings& timings) {
  using Result = base::Outcome<StartedAgent, std::string>;
  const Executor executor = co_await asio::this_coro::executor;
  const AgentSpec& spec = start.spec;
  // Resolved once, so that the working directory, the tools, the session and the initialize
  // message all use the same root.
  const std::filesystem::path root = workspace::canonicalize_or_keep(start.workspace_root);

  base::SpawnOptions options;
  options.program = program_of(spec);
  options.args = spec.args;
  options.cwd = root;
  for (const auto& [name, value] : spec.env) options.env_changes.emplace_back(name, value);
  options.group = base::ProcessGroup::kNewGroup;
  std::string error;
  std::unique_ptr<base::ChildProcess> process = base::ChildProcess::spawn(options, &error);
  if (!process) {
    // The prefix is stripped by options.program, which may be a full path found on PATH, while the
    // sentence names the command as configured.
    co_return Result::failure(fmt::format("cannot start agent '{}': {}", spec.command,
                                          start_failure_reason(error, options.program)));
  }
  // From here the process is owned: every way out of this function releases or keeps it.
  base::UniqueFd in = process->take_stdin();
  base::UniqueFd out = process->take_stdout();
  base::UniqueFd err = process->take_stderr();
  // These checks come before any session or coroutine exists, so a plain return is enough; later
  // failures must go through `fail`.
  if (!in) co_return Result::failure("agent stdin unavailable");
  if (!out) co_return Result::failure("agent stdout unavailable");
  if (!err) co_return Result::failure("agent stderr unavailable");

  auto sandbox = permission_state_new(start.session_id, sink, start.policy);
  // Must run before `sandbox` is moved into the session below. With no factory the tools stay
  // null, and the supervisor answers tool calls as unsupported.
  auto context = tools ? tools(root, sandbox, start.session_id) : nullptr;
  auto child = std::make_unique<AgentChild>(executor, std::move(process), std::move(in));
  auto session = std::make_shared<AgentSession>(executor, std::move(child), std::move(sandbox),
                                                std::move(context), root);

  asio::co_spawn(executor, read_agent_stderr(start.session_id, std::move(err), sink),
                 asio::detached);
  asio::co_spawn(executor, read_agent_output(start.session_id, std::move(out), session, sink),
                 asio::detached);
  asio::co_spawn(executor, reap_when_ended(session), asio::detached);

  // The result has two layers: an empty outer value means the time limit ran out, and the inner
  // one holds the agent's answer or the request's error.
  auto answered = co_await wait_at_most(
      executor, agent_request(session, "initialize", initialize_params(start, root)),
      timings.initialize_limit);

  // Every failed start ends the process, so no agent outlives a start the page saw fail; the
  // reader's "exited" then comes before the supervisor's "failed".
  auto fail = [&](std::string sentence) -> Task<Result> {
    // The kill comes first, and the wait for the reader is bounded by shutdown_grace. The lambda
    // captures by reference, so its task must be awaited within this function, as each call does.
    co_await kill_agent_child(session);
    co_await wait_reader_done(session, timings.shutdown_grace);
    co_return Result::failure(std::move(sentence));
  };
  if (!answered) {
    // The cast drops fractions, so a limit of 2500 ms reads as 2s.
    co_return co_await fail(fmt::format(
        "'{}' did not answer initialize within {}s", spec.name,
        std::chrono::duration_cast<std::chrono::seconds>(timings.initialize_limit).count()));
  }
  if (!*answered) co_return co_await fail(answered->error());
  auto result = initialize_result_from_value(answered->value());
  if (!result) {
    co_return co_await fail(
        fmt::format("'{}' sent a malformed initialize result: {}", spec.name, result.error()));
  }
  // Only a newer agent is refused: if ours were 2, an answer of 3 would fail, while 2 or 1 passes.
  if (result->protocol_version > kProtocolVersion) {
    co_return co_await fail(fmt::format(
        "protocol mismatch: Scrivlet speaks QAP v{}, '{}' speaks v{}. Update whichever is older.",
        kProtocolVersion, spec.name, result->protocol_version));
  }
  co_return Result::success(StartedAgent{std::move(session), std::move(result).value()});
}

}  // namespace qor::agent
