#pragma once

// Starting agent sessions: where the catalog finds its programs, the environment a child agent
// is started with, and the one supervisor of the process (created by the first start that gets
// past its checks, kept in AgentState until the process ends).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "qor/agent/protocol.h"
#include "qor/agent/supervisor.h"
#include "settings/settings.h"
#include "states/agent_state.h"

namespace qor::shell {

// The answer service's address when the desktop program's own OSPRINE_BASE_URL gives none.
inline constexpr std::string_view kDefaultOsprineBaseUrl = "https://api.osprine.ai";

// The first existing folder `name` near the program file `program`: in the program's own folder
// (where an installed program keeps its resources), then in the folders two, three and four
// levels above it, directly or inside the shell's source folder ("shell/" + name), which is where
// a build tree and the source tree keep them. Nothing when none exists.
std::optional<std::filesystem::path> agent_folder_near(const std::filesystem::path& program,
                                                       std::string_view name);

// The folder of adapter scripts (the Claude bridge) and of the program's own agent programs
// (osprine-adapter), found near the running program; the relative name as the last resort.
std::filesystem::path agent_adapters_dir();
std::filesystem::path agent_binaries_dir();
// agents.json in the application-data folder (it need not exist).
std::filesystem::path agent_catalog_file();

// Sets `name` to `value` trimmed, replacing an earlier value; a blank value changes nothing.
void agent_env_put(std::map<std::string, std::string>& env, std::string_view name,
                   std::string_view value);

// Puts the answer-service settings into the environment of the entry about to be started:
// OSPRINE_BASE_URL for the "osprine" entry only (`own_base_url` is this program's own variable,
// passed unchanged unless it is missing or blank), the eight settings-based variables for every
// entry. Credentials travel only this way: never on a command line, never in a log.
void agent_fill_env(agent::AgentSpec& spec, const Settings& settings,
                    const std::optional<std::string>& own_base_url);

// What the supervisor is made with on first use (App::agent_seams); tests put fakes or shorter
// timings here.
struct AgentSeams {
  std::function<agent::HostToolsFactory(App& app)> make_tools;  // the shell's host when empty
  agent::AgentTimings timings;
  // claude_catalog's run of the bridge script: the program, the script and the cache file (empty
  // paths give the defaults near the program and in the application-data folder), and the limit.
  std::string claude_node = "node";
  std::filesystem::path claude_script;
  std::filesystem::path claude_cache_file;
  std::chrono::milliseconds claude_catalog_limit{360000};
};

// The supervisor's handle, created under the state's lock when the slot is empty.
std::shared_ptr<agent::AgentRuntime> agent_runtime_ensure(App& app, AgentState& state);

}  // namespace qor::shell
