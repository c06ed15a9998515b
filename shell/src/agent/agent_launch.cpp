// agent_start and agent_list: the catalog, the child's environment and the one supervisor.

#include "agent/agent_launch.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_commands.h"
#include "agent/agent_log_event.h"
#include "agent/shell_agent_host.h"
#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/command.h"
#include "core/runtime_asio.h"
#include "qor/agent/catalog.h"
#include "qor/agent/guardrails.h"
#include "qor/agent/host_tools.h"
#include "qor/base/app_data.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"
#include "settings/settings_state.h"
#include "states/workspace_state.h"

namespace qor::shell {

namespace fs = std::filesystem;
using agent::AgentCommand;
using agent::AgentRuntime;
using agent::AgentSpec;

// Loads the agent catalog, fills the chosen agent's environment from the settings and opens a
// session through one supervisor, made on first use. agent_list needs only the catalog, while
// agent_start checks the open folder and the agent before it asks for the supervisor, so a start
// refused by those checks makes none. Then the path splits: an entry whose command is
// kInProcessCommand is answered with a reply built here, and any other waits for the agent's own
// initialize result.
std::optional<fs::path> agent_folder_near(const fs::path& program, std::string_view name) {
  std::error_code ec;
  // The error_code form makes a path that cannot be examined count as no folder instead of
  // throwing.
  auto is_dir = [&](const fs::path& folder) { return fs::is_directory(folder, ec); };
  fs::path here = program.parent_path();
  if (is_dir(here / name)) return here / name;
  fs::path up = here;
  // Nearest level wins, and the plain name goes before the one under shell. For /a/b/c/d/prog and
  // "adapters", after /a/b/c/d/adapters come /a/b/c/adapters, /a/b/c/shell/adapters, then the same
  // pair under /a/b and /a.
  for (int level = 2; level <= 4; ++level) {
    up = up.parent_path();  // the top of the file system is its own parent
    for (const fs::path& candidate : {up / name, up / "shell" / name}) {
      if (is_dir(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

namespace {

fs::path folder_near_self(std::string_view name) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto found = agent_folder_near(self, name)) return *found;
  }
  // The fallback is a relative path, so it depends on the process's current directory.
  return fs::path(name);
}

}  // namespace

fs::path agent_adapters_dir() { return folder_near_self("adapters"); }
fs::path agent_binaries_dir() { return folder_near_self("binaries"); }
fs::path agent_catalog_file() { return base::app_data_dir(kAppIdentifier) / "agents.json"; }

// Stores the trimmed value, replacing one the catalog entry already had. A blank value changes
// nothing: " k1 " is stored as "k1", while "  " leaves an earlier entry in place.
void agent_env_put(std::map<std::string, std::string>& env, std::string_view name,
                   std::string_view value) {
  std::string_view trimmed = base::utf8_trim(value);
  if (!trimmed.empty()) env[std::string(name)] = std::string(trimmed);
}

void agent_fill_env(AgentSpec& spec, const Settings& settings,
                    const std::optional<std::string>& own_base_url) {
  std::map<std::string, std::string>& env = spec.env;
  if (spec.id == "osprine") {
    // The optional is tested before it is read. Trimming serves only the blank test; a usable
    // value is stored with its outer spaces, and anything else gives way to the default.
    bool usable =
        own_base_url && base::utf8_valid(*own_base_url) && !base::utf8_trim(*own_base_url).empty();
    env["OSPRINE_BASE_URL"] = usable ? *own_base_url : std::string(kDefaultOsprineBaseUrl);
  }
  // From here on the values go to every agent, whatever its id.
  agent_env_put(env, "OSPRINE_API_KEY", settings.agent_osprine_key);
  agent_env_put(env, "OSPRINE_API_VERSION", settings.agent_osprine_api_version);
  agent_env_put(env, "OSPRINE_TOKEN", settings.agent_osprine_token);
  agent_env_put(env, "OSPRINE_COOKIE", settings.agent_osprine_cookie);
  agent_env_put(env, "OSPRINE_OPENAI_URL", settings.agent_osprine_openai_url);
  agent_env_put(env, "OSPRINE_OPENAI_MODEL", settings.agent_osprine_openai_model);
  agent_env_put(env, "INFERENCE_URL", settings.agent_inference_url);
  agent_env_put(env, "TEVAL_URL", settings.agent_inference_url);
}

std::shared_ptr<AgentRuntime> agent_runtime_ensure(App& app, AgentState& state) {
  const AgentSeams& seams = app.agent_seams();
  bool made = false;
  // The lambda runs only when the state holds no supervisor yet, and made records that. Without
  // the flag each later start would add another exit step for the same runtime.
  std::shared_ptr<AgentRuntime> runtime = state.get_or_create([&] {
    made = true;
    // A make_tools seam, when set, takes the place of the shell's own host tools.
    agent::HostToolsFactory tools = seams.make_tools
                                        ? seams.make_tools(app)
                                        : agent::host_tools_factory(make_shell_agent_host(app));
    return agent::agent_state_new(shared_runtime(), agent_log_event_sink(), std::move(tools),
                                  seams.timings);
  });
  if (made) {
    // At the end of the process every agent still running is asked to shut down and given its
    // grace, rather than finding its input gone; the kill after the grace needs a moment more.
    constexpr std::chrono::milliseconds kKillMargin{1000};
    // The step holds its own shared_ptr, so the runtime is still there when the exit step runs.
    // Its time limit is the grace plus the margin: a grace of 3000 ms gives 4000 ms.
    app.close.add_exit_step(
        [runtime](std::function<void()> done) { runtime->shut_down_all(std::move(done)); },
        seams.timings.shutdown_grace + kKillMargin);
  }
  return runtime;
}

namespace {

std::vector<AgentSpec> current_catalog() {
  return agent::load_agent_catalog(agent_adapters_dir(), agent_binaries_dir(),
                                   agent_catalog_file());
}

nlohmann::json initialize_reply(const agent::InitializeResult& result) {
  nlohmann::json models = nlohmann::json::array();
  for (const nlohmann::json& model : result.models) models.push_back(model);
  return {{"protocolVersion", result.protocol_version},
          {"agent", agent::serialize_agent_info(result.agent)},
          {"capabilities", agent::serialize_agent_capabilities(result.capabilities)},
          {"auth", agent::serialize_auth_state(result.auth)},
          {"models", std::move(models)}};
}

// Stands in for initialize_reply where no agent process answers. It has no protocolVersion or
// models, and the page can tell it by inProcess.
nlohmann::json in_process_reply(const AgentSpec& spec) {
  // The id alone decides both vendor and thoughts: the two ids tested here get thoughts false,
  // every other id gets true.
  bool microsoft = spec.id == "copilot" || spec.id == "tolvar";
  return {
      {"agent",
       {{"name", spec.name}, {"version", ""}, {"vendor", microsoft ? "Microsoft" : "Anthropic"}}},
      {"capabilities",
       {{"prompt", true}, {"cancel", true}, {"thoughts", !microsoft}, {"plan", false}}},
      {"auth", {{"state", "ok"}}},
      {"inProcess", true}};
}

// Keeps an unset variable apart from an empty one, and copies the text because getenv's pointer
// may not outlast a later change to the environment.
std::optional<std::string> own_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

nlohmann::json agent_list(Invocation& call) {
  base::JsonWriter writer;
  writer.begin_array();
  for (const AgentSpec& spec : current_catalog()) agent::write_agent_spec(writer, spec);
  writer.end_array();
  // The list goes out as ready JSON text here, so the null returned next is not the answer.
  call.answer_json_text(std::move(writer).take());
  return nullptr;
}

nlohmann::json agent_start(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  std::string agent_id = call.arg<std::string>("agentId");
  bool auto_approve_edits = call.arg<bool>("autoApproveEdits");
  bool auto_approve_commands = call.arg<bool>("autoApproveCommands");
  bool resume = call.opt<bool>("resume").value_or(false);
  std::optional<agent::Guardrails> guardrails = agent_guardrails_arg(call);
  WorkspaceState& workspace = call.state<WorkspaceState>("workspace");
  SettingsState& settings = call.state<SettingsState>("settings");
  AgentState& agents = call.state<AgentState>("agentState");

  std::optional<std::string> root = workspace.root();
  if (!root) throw CommandError("open a folder before starting an agent");

  std::vector<AgentSpec> catalog = current_catalog();
  auto entry = std::find_if(catalog.begin(), catalog.end(),
                            [&](const AgentSpec& spec) { return spec.id == agent_id; });
  if (entry == catalog.end()) throw CommandError("no agent named '" + agent_id + "'");
  // Moved out of the local catalog, so entry must not be read after this.
  AgentSpec spec = std::move(*entry);
  if (!spec.available) throw CommandError(spec.name + " is not available: " + spec.description);

  // One copy feeds both the environment and the policy, so they agree even if the settings change
  // meanwhile.
  Settings copy = settings.clone();
  agent_fill_env(spec, copy, own_env("OSPRINE_BASE_URL"));
  agent::SessionPolicy policy =
      session_policy(auto_approve_edits, auto_approve_commands, guardrails, copy);

  std::shared_ptr<AgentRuntime> runtime = agent_runtime_ensure(call.app(), agents);
  app_log("agent", LogLevel::info, "Agent session starting: " + spec.name);

  // Deferred only after the checks that throw, so their errors leave as ordinary command errors.
  Reply reply = call.defer();
  if (spec.command == agent::kInProcessCommand) {
    nlohmann::json answer = in_process_reply(spec);
    agent::agent_request<std::monostate>(
        *runtime,
        [&](agent::Reply<std::monostate> done) {
          // Only the session, folder and policy are passed on: the environment filled above and
          // resume have no effect on an in-process agent.
          return agent::command::OpenInProcess{session_id, *root, policy, std::move(done)};
        },
        [reply, answer](std::optional<std::monostate> opened, std::string_view failure) {
          opened ? reply.resolve(answer) : reply.reject(failure);
        });
    return nullptr;
  }
  agent::agent_request<agent::StartOutcome>(
      *runtime,
      [&](agent::Reply<agent::StartOutcome> done) {
        // spec is moved here, so nothing after this request may use it. The callback therefore
        // captures only reply, by value, as it can run after agent_start has returned.
        return agent::command::Start{session_id, std::move(spec), *root,
                                     policy,     resume,          std::move(done)};
      },
      [reply](std::optional<agent::StartOutcome> started, std::string_view failure) {
        if (!started) return reply.reject(failure);
        if (!*started) return reply.reject(started->error());
        reply.resolve(initialize_reply(started->value()));
      });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(agent_list, agent_list);
QOR_REGISTER_COMMAND(agent_start, agent_start);

}  // namespace qor::shell
