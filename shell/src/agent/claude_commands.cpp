// The page's commands for Claude Code: the model list (through the bridge script) and the
// sessions Claude Code keeps for the open folder. Every body hands its work to the blocking pool;
// the file formats and the script's contract belong to qor-agent.

#include <nlohmann/json.hpp>
#include <string>

#include "agent/agent_launch.h"
#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/command.h"
#include "core/events.h"
#include "qor/agent/claude_catalog.h"
#include "qor/agent/claude_paths.h"
#include "qor/agent/claude_session_jobs.h"
#include "qor/base/app_data.h"

namespace qor::shell {
namespace {

// The argument and the seams are read here, on the call itself; the job then gets a finished
// options object of its own and never touches `call`. The null returned at the end is not the
// answer: that is what the job on the pool returns.
nlohmann::json claude_catalog(Invocation& call) {
  const AgentSeams& seams = call.app().agent_seams();
  agent::ClaudeCatalogOptions options;
  options.update = call.arg<bool>("update");
  options.node = seams.claude_node;
  // Each path falls back on its own, so a test can replace the script and still use the default
  // cache file, or the other way round.
  options.script =
      seams.claude_script.empty() ? agent_adapters_dir() / "claude-cli.mjs" : seams.claude_script;
  options.cache_file = seams.claude_cache_file.empty()
                           ? base::app_data_dir(kAppIdentifier) / "claude-models.json"
                           : seams.claude_cache_file;
  options.limit = seams.claude_catalog_limit;
  // Progress reaches the page as events because the command's answer comes only when the whole run
  // has ended. Neither this callback nor `warn` captures anything, so both stay valid after this
  // function has returned.
  options.progress = [](const nlohmann::json& line) {
    emit_or_log("claude-catalog:progress", line);
  };
  options.warn = [](std::string_view message) { app_log("agent", LogLevel::warn, message); };
  call.on_pool([options = std::move(options)] { return agent::claude_model_catalog(options); });
  return nullptr;
}

nlohmann::json claude_sessions(Invocation& call) {
  auto root = call.arg<std::string>("root");
  // The job returns finished JSON text, hence on_pool_text; on_pool is for jobs that return a json
  // value, as in claude_session_title.
  call.on_pool_text([root = std::move(root)] {
    return agent::claude_sessions_json(agent::claude_sessions_scan(agent::user_home_dir(), root));
  });
  return nullptr;
}

nlohmann::json claude_session_transcript(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto id = call.arg<std::string>("id");
  call.on_pool_text([root = std::move(root), id = std::move(id)] {
    auto items = agent::claude_transcript_read(agent::user_home_dir(), root, id);
    // Thrown inside the job, so a failed read is reported as an error and not as an empty
    // transcript.
    if (!items) throw CommandError(items.error());
    return agent::claude_transcript_json(items.value());
  });
  return nullptr;
}

nlohmann::json claude_session_title(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto id = call.arg<std::string>("id");
  auto title = call.arg<std::string>("title");
  call.on_pool([root = std::move(root), id = std::move(id), title = std::move(title)] {
    auto wrote = agent::claude_title_write(agent::user_home_dir(), root, id, title);
    if (!wrote) throw CommandError(wrote.error());
    return nlohmann::json(wrote.value());
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(claude_catalog, claude_catalog);
QOR_REGISTER_COMMAND(claude_sessions, claude_sessions);
QOR_REGISTER_COMMAND(claude_session_transcript, claude_session_transcript);
QOR_REGISTER_COMMAND(claude_session_title, claude_session_title);

}  // namespace qor::shell
