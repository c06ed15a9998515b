#include "agent/shell_agent_host.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/app.h"
#include "core/app_log.h"
#include "core/events.h"
#include "core/runtime.h"
#include "qor/agent/tool_params.h"
#include "qor/base/utf8.h"
#include "qor/search/content_search.h"
#include "qor/search/file_index.h"
#include "qor/search/scoped_search.h"
#include "qor/workspace/sandbox.h"
#include "settings/settings_state.h"
#include "states/agent_context_state.h"
#include "states/pty_state.h"
#include "states/search_state.h"
#include "states/workspace_state.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qor::agent::HostValue;
using qor::agent::rpc_error_new;
using qor::agent::RpcError;
using TerminalId = qor::base::Outcome<std::string, RpcError>;

constexpr std::uint64_t kContentLimitDefault = 100;
constexpr std::uint64_t kContentLimitMax = 500;
// The size an agent's terminal starts with; the page refits it once the tab is shown.
constexpr std::uint16_t kTerminalCols = 120;
constexpr std::uint16_t kTerminalRows = 30;

// Every state is registered at start-up before any agent can run; a missing one means the
// program was put together wrongly, and answering "nothing" would hide that.
template <class T>
T& required_state(App& app) {
  T* state = app.states.find<T>();
  if (state == nullptr) {
    std::fputs("the agent host needs a managed state that was not registered\n", stderr);
    std::abort();
  }
  return *state;
}

json editor_context(App& app) { return required_state<AgentContextState>(app).value(); }

bool flag_param(const json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_boolean() && it->get<bool>();
}

class ShellAgentHost final : public qor::agent::AgentHost {
 public:
  explicit ShellAgentHost(App& app) : app_(app) {}

  HostValue search_files(const fs::path& root, const std::string& query,
                         std::uint64_t limit) override {
    // The index holds the open folder's files. A session that started in another folder sees
    // only what lies inside its own root, so a folder switch never hands it the other folder.
    std::optional<std::string> open = required_state<WorkspaceState>(app_).root();
    if (!open) return HostValue::success({{"paths", json::array()}});
    search::FileNameIndex index = required_state<SearchState>(app_).index();
    return HostValue::success({{"paths", search::query_inside(index, *open, root, query,
                                                              static_cast<std::size_t>(limit))}});
  }

  HostValue search_content(const fs::path& root, const json& params) override {
    std::optional<std::string> query = qor::agent::json_string_field(params, "query");
    if (!query || query->empty()) {
      return HostValue::failure(rpc_error_new(-32602, "search/content requires a query"));
    }
    // The number of matches: 100 unless the agent asked for a whole, non-negative number, and
    // never more than 500.
    const std::uint64_t limit =
        qor::agent::count_param(params, "limit", kContentLimitDefault, kContentLimitMax);
    search::SearchOptions options;
    options.max_results = static_cast<std::size_t>(limit);
    options.case_sensitive = flag_param(params, "caseSensitive");
    options.use_regex = flag_param(params, "isRegex");
    if (auto glob = qor::agent::json_string_field(params, "glob")) {
      options.include_pattern = std::move(*glob);
    }
    auto result = search::search_content_inside(root, *query, options);
    if (auto* error = std::get_if<std::string>(&result)) {
      return HostValue::failure(rpc_error_new(-32603, *error));
    }
    const auto& hits = std::get<std::vector<search::ContentMatch>>(result);
    json matches = json::array();
    for (const search::ContentMatch& hit : hits) {
      matches.push_back(
          {{"path", hit.path}, {"line", hit.line}, {"column", hit.column}, {"text", hit.text}});
    }
    const bool truncated = hits.size() >= limit;
    return HostValue::success({{"matches", std::move(matches)}, {"truncated", truncated}});
  }

  HostValue diagnostics(const fs::path&, const std::optional<std::string>& path) override {
    json context = editor_context(app_);
    json all = json::array();
    if (context.is_object()) {
      auto found = context.find("diagnostics");
      if (found != context.end()) all = std::move(*found);
    }
    if (!path) return HostValue::success({{"diagnostics", std::move(all)}});
    json picked = json::array();
    if (all.is_array()) {
      for (json& entry : all) {
        if (!entry.is_object()) continue;
        auto entry_path = entry.find("path");
        if (entry_path != entry.end() && entry_path->is_string() &&
            entry_path->get_ref<const std::string&>() == *path) {
          picked.push_back(std::move(entry));
        }
      }
    }
    return HostValue::success({{"diagnostics", std::move(picked)}});
  }

  HostValue editor_state(const fs::path&) override {
    json context = editor_context(app_);
    json state = {{"activeFile", nullptr},
                  {"selection", nullptr},
                  {"openFiles", json::array()},
                  {"dirtyFiles", json::array()}};
    if (context.is_object()) {
      for (const char* key : {"activeFile", "selection", "openFiles", "dirtyFiles"}) {
        auto found = context.find(key);
        if (found != context.end()) state[key] = std::move(*found);
      }
    }
    return HostValue::success(std::move(state));
  }

  void command_output(const std::string& session_id, std::string_view stream,
                      std::string_view text) override {
    // A closed window must not fill the log with a failure for each batch.
    emit_event(
        "agent:command-output",
        {{"sessionId", session_id}, {"stream", std::string(stream)}, {"text", std::string(text)}});
  }

  std::optional<std::string> shell_setting() override {
    SettingsState* settings = app_.states.find<SettingsState>();
    if (settings == nullptr) return std::nullopt;
    std::optional<std::string> shell = settings->clone().shell;
    if (!shell) return std::nullopt;
    std::string_view trimmed = base::utf8_trim(*shell);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }

  TerminalId open_terminal(const std::string& session_id, const std::string& command,
                           const fs::path& cwd, const std::string& title,
                           const std::string& program) override {
    pty::PtySpawnOptions options;
    // The folder's own bytes: a name that is not UTF-8 made into text would name another folder
    // (or none, and the shell would start in the home folder).
    options.cwd = qor::workspace::strip_verbatim_prefix(cwd).native();
    if (!program.empty()) options.shell = program;
    // Typed into the shell as if the user pressed Enter, so the tab shows the command it runs.
    options.initial_input = command + "\r";
    options.cols = kTerminalCols;
    options.rows = kTerminalRows;
    std::string id =
        pty::pty_session_spawn(required_state<PtyState>(app_), std::move(options), emit_sink());
    app_log("pty", LogLevel::info, "agent terminal " + id + ": " + command);
    emit_or_log("agent:terminal-open",
                {{"sessionId", session_id}, {"id", id}, {"title", title}, {"command", command}});
    return TerminalId::success(std::move(id));
  }

  std::optional<qor::agent::TerminalRead> terminal_read(const std::string& id) override {
    std::optional<pty::PtySnapshot> snapshot =
        pty::pty_session_snapshot(required_state<PtyState>(app_), id);
    if (!snapshot) return std::nullopt;
    return qor::agent::TerminalRead{std::move(snapshot->data), snapshot->alive};
  }

  bool terminal_write(const std::string& id, std::string_view bytes) override {
    return !pty::pty_session_write(required_state<PtyState>(app_), id, std::string(bytes));
  }

  void terminal_close(const std::string& id) override {
    pty::pty_session_kill(required_state<PtyState>(app_), id);
  }

  void run_blocking(std::function<void()> work) override { shell::run_blocking(std::move(work)); }

 private:
  App& app_;
};

}  // namespace

std::shared_ptr<qor::agent::AgentHost> make_shell_agent_host(App& app) {
  return std::make_shared<ShellAgentHost>(app);
}

}  // namespace qor::shell
