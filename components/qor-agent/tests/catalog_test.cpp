/*
 * Checks which agents the catalog lists, in what order, and which command, arguments, availability
 * and description each entry gets. The fixture builds a bare machine from a temporary tree: an
 * empty PATH folder, empty adapter and binary folders, and cleared variables. Tests add or remove
 * one piece at a time and load the catalog again, so each answer must follow the state of that
 * moment. The last tests cover the agents file, which can replace built-in entries or add new ones
 * and is ignored as a whole when it cannot be used.
 */
#include "qor/agent/catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// Each test sees only the programs it puts into its own PATH folder and the variables it sets;
// what the machine running the tests has installed must not change an answer.
class AgentCatalog : public ::testing::Test {
 protected:
  // The old values are saved before they are cleared, with nullopt for a variable that was not
  // set. TearDown needs that difference to unset such a variable again instead of leaving it
  // empty.
  void SetUp() override {
    for (const char* name : {"PATH", "OSPRINE_AGENT_SCRIPT", "LOCALAPPDATA", "XDG_DATA_HOME"}) {
      const char* value = getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    bin_ = tree_.mkdir("bin");
    adapters_ = tree_.mkdir("adapters");
    binaries_ = tree_.mkdir("binaries");
    // The folder starts empty, so a program is found only after a test has called on_path for it.
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // The file needs its execute permission to pass for a program. `tree_.write` is given a path
  // relative to the tree, hence the conversion from the full one.
  fs::path program(const fs::path& folder, const std::string& name) {
    fs::path file = folder / name;
    tree_.write(fs::relative(file, tree_.path()).string(), "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  void on_path(const std::string& name) { program(bin_, name); }
  fs::path agents_file(const std::string& text) { return tree_.write("agents.json", text); }

  std::vector<AgentSpec> catalog(const fs::path& file) {
    return load_agent_catalog(adapters_, binaries_, file);
  }
  // The file named here is not created, which stands for a user without an agents file.
  std::vector<AgentSpec> catalog() { return catalog(tree_.path() / "no-agents.json"); }

  static std::vector<std::string> ids(const std::vector<AgentSpec>& entries) {
    std::vector<std::string> out;
    for (const AgentSpec& e : entries) out.push_back(e.id);
    return out;
  }

  TempTree tree_;
  fs::path bin_, adapters_, binaries_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// The order is part of the contract: the tests pick entries by position, 0 for osprine and 1 for
// claude-cli, and entries new in an agents file come after these five.
const std::vector<std::string> kBuiltIns = {"osprine", "claude-cli", "claude-api", "copilot",
                                            "tolvar"};

TEST_F(AgentCatalog, BuiltInsOnABareMachine) {
  std::vector<AgentSpec> entries = catalog();
  ASSERT_EQ(ids(entries), kBuiltIns);

  const AgentSpec& osprine = entries[0];
  EXPECT_EQ(osprine.name, "Osprine");
  // An entry that cannot run is still listed with a command. The description carries the reason,
  // and `available` is what marks it unusable.
  EXPECT_EQ(osprine.command, "pwsh");
  EXPECT_TRUE(osprine.args.empty());
  EXPECT_FALSE(osprine.available);
  EXPECT_EQ(osprine.description,
            "Zelbo Agent not found — reinstall Scrivlet to get the bundled adapter");

  const AgentSpec& claude = entries[1];
  EXPECT_EQ(claude.name, "Claude Code");
  EXPECT_EQ(claude.command, "node");
  // The bridge script's path is filled in although no such file exists yet.
  EXPECT_EQ(claude.args, std::vector<std::string>{(adapters_ / "claude-cli.mjs").string()});
  EXPECT_FALSE(claude.available);
  EXPECT_EQ(claude.description, "Not found — install Claude Code to enable");

  // The remaining three run inside the program, so they are available with an empty PATH and need
  // neither arguments nor environment.
  for (std::size_t i = 2; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].command, "<in-process>");
    EXPECT_TRUE(entries[i].available);
    EXPECT_TRUE(entries[i].args.empty());
    EXPECT_TRUE(entries[i].env.empty());
  }
  EXPECT_EQ(entries[2].name, "Claude (API key)");
  EXPECT_EQ(entries[2].description, "Direct Anthropic API — needs your own key, billed per token");
  EXPECT_EQ(entries[3].description,
            "Microsoft 365 Copilot in its own pane — your flat-rate seat, no API key. Cannot "
            "touch the workspace");
  EXPECT_EQ(entries[3].name, "Copilot");
  EXPECT_EQ(entries[4].name, "Tolvar");
  EXPECT_EQ(entries[4].description,
            "The all-round agent. Today it relays to Copilot; Osprine and Claude routing is not "
            "wired yet");
}

TEST_F(AgentCatalog, ClaudeCodeNeedsTheToolNodeAndTheBridge) {
  on_path("claude");
  // The lookup is repeated on each load, so a program installed meanwhile shows up. With the tool
  // present, the description moves on to the next missing piece, Node.js.
  AgentSpec claude = catalog()[1];
  EXPECT_EQ(claude.description, "Needs Node.js on PATH");
  EXPECT_FALSE(claude.available);

  on_path("node");
  claude = catalog()[1];
  // The description depends on the two programs only, while availability also needs the bridge
  // script. That is why the text already reads as ready here although the entry is not.
  EXPECT_EQ(claude.description, "Your installed Claude Code — uses its own sign-in, no API key");
  EXPECT_FALSE(claude.available);  // the bridge script is not there yet

  tree_.write("adapters/claude-cli.mjs", "");
  EXPECT_TRUE(catalog()[1].available);
}

TEST_F(AgentCatalog, OsprineFindings) {
  fs::path script = tree_.write("scripts/osprine-agent.ps1", "");
  // The script path sits at index 4, after the four PowerShell options; the `args.at(4)` checks in
  // this test and the next read it there.
  const std::vector<std::string> script_args = {"-NoProfile", "-ExecutionPolicy", "Bypass",
                                                "-File",      script.string(),    "--qap"};

  // A named script that does not exist is skipped; the data folder's script is next.
  setenv("OSPRINE_AGENT_SCRIPT", (tree_.path() / "missing.ps1").c_str(), 1);
  setenv("XDG_DATA_HOME", (tree_.path() / "data").c_str(), 1);
  fs::path data_script = tree_.write("data/osprine/agent/osprine-agent.ps1", "");
  AgentSpec osprine = catalog()[0];
  EXPECT_EQ(osprine.command, "pwsh");
  // The script is found without any PowerShell on PATH, so the arguments are complete while the
  // entry stays unavailable.
  EXPECT_EQ(osprine.args.at(4), data_script.string());
  EXPECT_FALSE(osprine.available);
  EXPECT_EQ(osprine.description, "Needs PowerShell 7 — install `pwsh` to enable");

  setenv("OSPRINE_AGENT_SCRIPT", script.c_str(), 1);
  on_path("powershell");
  osprine = catalog()[0];
  // With only `powershell` on PATH it is taken as the second choice; once `pwsh` is there too,
  // `pwsh` wins.
  EXPECT_EQ(osprine.command, "powershell");
  EXPECT_EQ(osprine.args, script_args);
  EXPECT_TRUE(osprine.available);
  EXPECT_EQ(osprine.description, "Osprine V4 with a local inference context engine");

  on_path("pwsh");
  EXPECT_EQ(catalog()[0].command, "pwsh");  // the bare name, not the path found

  // No script anywhere, PowerShell present: the longer hint.
  unsetenv("OSPRINE_AGENT_SCRIPT");
  // The named script's variable is cleared and the data folder's copy is removed, so no candidate
  // is left and the arguments must be empty again.
  fs::remove(data_script);
  osprine = catalog()[0];
  EXPECT_TRUE(osprine.args.empty());
  EXPECT_FALSE(osprine.available);
  EXPECT_EQ(osprine.description,
            "Zelbo Agent not found — reinstall Scrivlet to get the bundled adapter, or set "
            "OSPRINE_AGENT_SCRIPT to osprine-agent.ps1");

  // The bundled adapter wins over a script the user named.
  setenv("OSPRINE_AGENT_SCRIPT", script.c_str(), 1);
  fs::path adapter = program(binaries_, "osprine-adapter");
  osprine = catalog()[0];
  // The adapter is run by its full path and without arguments, unlike the PowerShell forms, which
  // use a bare name looked up on PATH.
  EXPECT_EQ(osprine.command, adapter.string());
  EXPECT_TRUE(osprine.args.empty());
  EXPECT_TRUE(osprine.available);
  EXPECT_EQ(osprine.description, "Osprine V4 — ships with Scrivlet, needs only your API key");
}

TEST_F(AgentCatalog, HomeFolderScriptCandidate) {
  // The data folder defaults to ~/.local/share; the last candidate is under ~/Documents.
  const fs::path home = getenv("HOME");
  const fs::path last = home / "Documents/Code/org/apps/osprine4/agent/osprine-agent.ps1";
  const fs::path data = home / ".local/share/osprine/agent/osprine-agent.ps1";
  // Both scripts exist at first, so the first check shows that the data folder comes before the
  // Documents folder. Removing the data script then uncovers the last candidate.
  for (const fs::path& script : {last, data}) {
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "";
  }
  on_path("pwsh");
  EXPECT_EQ(catalog()[0].args.at(4), data.string());
  fs::remove(data);
  EXPECT_EQ(catalog()[0].args.at(4), last.string());
}

TEST_F(AgentCatalog, AgentsFileMerge) {
  on_path("claude");
  on_path("mine");
  // Four cases in one file: claude-cli replaces a built-in in its place; extra appears twice, and
  // the later one wins while the entry stays ahead of inproc; inproc says it is unavailable, which
  // is overruled because in-process entries need no program.
  auto file = agents_file(R"({"ignored":1,"agents":[
      {"id":"claude-cli","name":"M","command":"claude","args":[],"env":{},"description":"mine"},
      {"id":"extra","name":"First","command":"absent-program"},
      {"id":"inproc","name":"I","command":"<in-process>","available":false},
      {"id":"extra","name":"Second","command":"mine","env":{"K":"v"}}]})");
  std::vector<AgentSpec> entries = catalog(file);
  ASSERT_EQ(ids(entries), (std::vector<std::string>{"osprine", "claude-cli", "claude-api",
                                                    "copilot", "tolvar", "extra", "inproc"}));
  EXPECT_EQ(entries[1].name, "M");
  EXPECT_EQ(entries[1].description, "mine");
  EXPECT_TRUE(entries[1].available);  // only the PATH lookup decides, not the bridge script
  EXPECT_EQ(entries[5].name, "Second");
  EXPECT_EQ(entries[5].env.at("K"), "v");
  EXPECT_TRUE(entries[5].available);
  EXPECT_TRUE(entries[6].available);

  // The id match is exact: "Osprine" is a new entry, and "true" from the file is not trusted.
  entries = catalog(agents_file(
      R"({"agents":[{"id":"Osprine","name":"O","command":"absent","available":true}]})"));
  // Five built-ins and one new entry. Had the match ignored case, the entry would have replaced
  // the first one and the count would be 5.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].name, "Osprine");
  EXPECT_EQ(entries[5].id, "Osprine");
  EXPECT_FALSE(entries[5].available);

  // The record's array form is accepted.
  entries = catalog(agents_file(R"([[{"id":"x","name":"X","command":"<in-process>"}]])"));
  EXPECT_EQ(ids(entries).back(), "x");
}

TEST_F(AgentCatalog, UnusableAgentsFilesAreIgnored) {
  const std::string entry = R"({"id":"x","name":"X","command":"<in-process>"})";
  // The first five texts contain a usable entry x, so a reader that kept what it could would show
  // a sixth id. Comparing with the built-ins alone proves that the whole file is dropped.
  const std::vector<std::string> files = {
      "[" + entry + "]",                             // top-level array of entries
      "{\"agents\":[" + entry + "]",                 // cut short
      "{\"agents\":[" + entry + "]} trailing",       // text after the object
      "\xEF\xBB\xBF{\"agents\":[" + entry + "]}",    // byte-order mark
      "{\"agents\":[" + entry + "],\"agents\":[]}",  // "agents" twice
      "{\"agents\":[{\"id\":\"x\"}]}",               // an entry the reader refuses
      "{\"agents\":[{\"id\":\"x\",\"name\":\"\xFF\",\"command\":\"c\"}]}",  // not UTF-8
      "",
  };
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ids(catalog(agents_file(text))), kBuiltIns);
  }
  // A folder in place of the file.
  EXPECT_EQ(ids(catalog(tree_.mkdir("folder.json"))), kBuiltIns);
}

}  // namespace
}  // namespace qor::agent
