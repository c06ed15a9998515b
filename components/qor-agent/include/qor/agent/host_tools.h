#pragma once
// The host tools of one agent session: the twelve tools an agent can call on the desktop, each
// within the session's sandbox and guardrails. One object per session, shared by the session's
// request tasks and the page's tool calls.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qor/agent/agent_host.h"
#include "qor/agent/permission.h"
#include "qor/agent/session_tools.h"

namespace qor::agent {

// One terminal started by the session with terminal/start.
struct TerminalEntry {
  std::string command;
  std::string title;
};

class HostTools : public HostToolContext, public std::enable_shared_from_this<HostTools> {
 public:
  HostTools(std::filesystem::path root, std::shared_ptr<PermissionState> permissions,
            std::shared_ptr<AgentHost> host, std::string session_id);

  // Runs the tool away from the caller, so a slow tool never holds up the caller or the
  // session's other calls: the reading tools on the host's blocking pool, the ones that wait on
  // a prompt or a command on a thread of their own. An exception from a tool answers -32603.
  void dispatch(std::string method, nlohmann::json params,
                std::function<void(HostToolOutcome)> done) override;

  // The same, on the calling thread.
  HostToolOutcome dispatch_now(const std::string& method, nlohmann::json params);

  const std::filesystem::path& root() const { return root_; }
  const std::string& session_id() const { return session_id_; }
  PermissionState& permissions() const { return *permissions_; }
  AgentHost& host() const { return *host_; }

  void add_terminal(const std::string& id, TerminalEntry entry);
  void remove_terminal(const std::string& id);
  std::optional<TerminalEntry> find_terminal(const std::string& id) const;
  std::map<std::string, TerminalEntry> terminals() const;

 private:
  const std::filesystem::path root_;
  const std::shared_ptr<PermissionState> permissions_;
  const std::shared_ptr<AgentHost> host_;
  const std::string session_id_;
  mutable std::mutex terminals_mutex_;
  std::map<std::string, TerminalEntry> terminals_;
};

std::shared_ptr<HostTools> host_tools_new(std::filesystem::path root,
                                          std::shared_ptr<PermissionState> permissions,
                                          std::shared_ptr<AgentHost> host, std::string session_id);

// The supervisor's factory of host tools that all use `host`.
HostToolsFactory host_tools_factory(std::shared_ptr<AgentHost> host);

// The reply with every entry of its member `member` removed that names a locked secret: a string
// element, or an object element whose "path" is a string. Any other reply comes back unchanged.
nlohmann::json drop_locked_secret_results(const PermissionState& state, nlohmann::json reply,
                                          std::string_view member);

// kErrorBadParams "no terminal <id> started by this conversation", with a hint on how to list them.
RpcError unknown_terminal_error(const std::string& id);

// The tools, one function each (params by value, as the dispatcher moves them in).
HostToolOutcome host_fs_read(HostTools& tools, const nlohmann::json& params);
HostToolOutcome host_fs_list(HostTools& tools, const nlohmann::json& params);
HostToolOutcome host_terminal_output(HostTools& tools, const nlohmann::json& params);

}  // namespace qor::agent
