// The shell links the agent component only when it is configured.
#if __has_include("qor/agent/agent_host.h")
#include "agent/shell_agent_host.h"

#include "core/app.h"

namespace qor::shell {
namespace {

using qor::agent::HostValue;
using qor::agent::RpcError;

RpcError not_ready() {
  return qor::agent::rpc_error_new(-32603, "This host operation is not available yet.");
}

class ShellAgentHost final : public qor::agent::AgentHost {
 public:
  explicit ShellAgentHost(App& app) : app_(app) {}

  HostValue search_files(const std::filesystem::path&, const std::string&, std::uint64_t) override {
    return HostValue::failure(not_ready());
  }
  HostValue search_content(const std::filesystem::path&, const nlohmann::json&) override {
    return HostValue::failure(not_ready());
  }
  HostValue diagnostics(const std::filesystem::path&, const std::optional<std::string>&) override {
    return HostValue::failure(not_ready());
  }
  HostValue editor_state(const std::filesystem::path&) override {
    return HostValue::failure(not_ready());
  }
  void command_output(const std::string&, std::string_view, std::string_view) override {}
  std::optional<std::string> shell_setting() override { return std::nullopt; }
  qor::agent::Outcome<std::string, RpcError> open_terminal(const std::string&, const std::string&,
                                                           const std::filesystem::path&,
                                                           const std::string&,
                                                           const std::string&) override {
    return qor::agent::Outcome<std::string, RpcError>::failure(not_ready());
  }
  std::optional<qor::agent::TerminalRead> terminal_read(const std::string&) override {
    return std::nullopt;
  }
  bool terminal_write(const std::string&, std::string_view) override { return false; }
  void terminal_close(const std::string&) override {}

 private:
  [[maybe_unused]] App& app_;
};

}  // namespace

std::shared_ptr<qor::agent::AgentHost> make_shell_agent_host(App& app) {
  return std::make_shared<ShellAgentHost>(app);
}

}  // namespace qor::shell

#endif
