/*
 * Lets host tools run against a scripted host instead of a real editor. A test fills in the fake's
 * reply fields, sends a request through the fixture's blocking `call`, then inspects what the fake
 * recorded. The fixture wires one temporary tree, one permission state and one fake into the tools
 * and shares them, so a change a test makes to the host or the permissions affects its later
 * calls.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qor/agent/agent_host.h"
#include "qor/agent/host_tools.h"
#include "qor/agent/permission.h"
#include "qor/agent/protocol.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent::testing_host {

using nlohmann::json;

// A host that answers from fixed values and records what it was asked.
class FakeHost : public AgentHost {
 public:
  // Returned as they stand, whatever the query or limit, so filtering seen in a test's result was
  // done by the tools.
  json files_reply = {{"paths", json::array()}};
  json content_reply = {{"matches", json::array()}};
  std::string last_query;
  std::uint64_t last_limit = 0;
  std::filesystem::path last_root;
  // The outer optional is empty until `diagnostics` is called; the inner one is empty when that
  // call named no path.
  std::optional<std::optional<std::string>> last_diag_path;
  std::map<std::string, TerminalRead> terminals;
  // While set, each `open_terminal` fails with it; nothing here clears it. Otherwise the id is
  // "t1", so a test that wants output from an opened terminal fills `terminals["t1"]`.
  std::optional<RpcError> open_error;
  std::vector<std::string> writes;
  std::vector<std::string> closed;

  HostValue search_files(const std::filesystem::path& root, const std::string& query,
                         std::uint64_t limit) override {
    last_root = root;
    last_query = query;
    last_limit = limit;
    return HostValue::success(files_reply);
  }
  HostValue search_content(const std::filesystem::path&, const json& params) override {
    if (!params.is_object() || !params.contains("query")) {
      return HostValue::failure(rpc_error_new(kErrorBadParams, "search/content requires a query"));
    }
    return HostValue::success(content_reply);
  }
  HostValue diagnostics(const std::filesystem::path&,
                        const std::optional<std::string>& path) override {
    last_diag_path = path;
    return HostValue::success({{"diagnostics", json::array()}});
  }
  HostValue editor_state(const std::filesystem::path&) override {
    return HostValue::success({{"activeFile", nullptr}});
  }
  // Guards `outputs` only. `command_output` and `relayed` both take it, so a test can read while
  // more output is being appended.
  std::mutex output_mutex;
  std::vector<std::pair<std::string, std::string>> outputs;  // stream, text: one per event
  void command_output(const std::string&, std::string_view stream, std::string_view text) override {
    std::lock_guard lock(output_mutex);
    outputs.emplace_back(stream, text);
  }
  // Everything relayed of `stream`, in order.
  std::string relayed(std::string_view stream) {
    std::lock_guard lock(output_mutex);
    std::string all;
    for (const auto& [name, text] : outputs) {
      if (name == stream) all += text;
    }
    return all;
  }
  std::optional<std::string> shell_setting() override { return std::nullopt; }
  base::Outcome<std::string, RpcError> open_terminal(const std::string&, const std::string&,
                                                     const std::filesystem::path&,
                                                     const std::string&,
                                                     const std::string&) override {
    if (open_error) return base::Outcome<std::string, RpcError>::failure(*open_error);
    return base::Outcome<std::string, RpcError>::success("t1");
  }
  std::optional<TerminalRead> terminal_read(const std::string& id) override {
    auto it = terminals.find(id);
    if (it == terminals.end()) return std::nullopt;
    return it->second;
  }
  bool terminal_write(const std::string& id, std::string_view bytes) override {
    // Recorded before the id is checked, so writes to unknown terminals show up too, as "t1:ls"
    // for bytes "ls".
    writes.push_back(id + ":" + std::string(bytes));
    // The count comes first because `operator[]` would insert an entry for an unknown id, which
    // `terminal_read` would then find.
    return terminals.count(id) > 0 && terminals[id].running;
  }
  // Only recorded: the entry in `terminals` stays and can still be read.
  void terminal_close(const std::string& id) override { closed.push_back(id); }
};

// A policy that approves every command without asking.
inline ApprovalPolicy commands_approved() {
  ApprovalPolicy policy;
  policy.auto_approve_commands = true;
  return policy;
}

// Host tools of session "s1" over a FakeHost in a temporary tree, under the fixture's policy.
class HostToolsFixture : public ::testing::Test {
 protected:
  // The callback given to the permission state drops its arguments, so no prompt is answered from
  // here; the policy has to settle what a test calls.
  explicit HostToolsFixture(ApprovalPolicy policy = ApprovalPolicy{})
      : permissions(permission_state_new(
            "s1", [](std::string, json) {}, std::move(policy))) {}

  testing::TempTree tree;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<PermissionState> permissions;
  // Must stay declared after `tree`, `host` and `permissions`: members are initialized in
  // declaration order and this initializer uses all three.
  std::shared_ptr<HostTools> tools = host_tools_new(tree.path(), permissions, host, "s1");

  // Dispatches `method` as the agent's request would be and waits for its answer.
  HostToolOutcome call(const std::string& method, json params) {
    // Captured by reference, which holds because this function blocks until the outcome is set.
    // The callback may run inside `dispatch` or later, but only once, as a second `set_value`
    // throws.
    std::promise<HostToolOutcome> answer;
    tools->dispatch(method, std::move(params),
                    [&](HostToolOutcome outcome) { answer.set_value(std::move(outcome)); });
    return answer.get_future().get();
  }
};

}  // namespace qor::agent::testing_host
