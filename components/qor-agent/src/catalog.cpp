/*
 * Builds the list of agents a user can pick, each with the command that starts it and a flag
 * telling whether it can run here. agent_catalog_entries makes the built-in entries in a fixed
 * order: those that need programs or scripts on disk are probed, the in-process ones are marked
 * available outright. load_agent_catalog lays the user's agents file over that list, matching by
 * id, and keeps the built-in list when the file cannot be read or parsed. Nothing is cached here,
 * so each call looks at the environment and the disk again.
 */
#include "qor/agent/catalog.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "qor/agent/claude_paths.h"
#include "qor/base/atomic_file.h"
#include "qor/base/path_search.h"
#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;

// A variable that is set but empty comes back as an empty string, not as nullopt. An empty
// OSPRINE_AGENT_SCRIPT thus becomes an empty path, which is no regular file, and the search moves
// on.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool found(std::string_view program) { return base::find_on_path(program).has_value(); }

// The error_code overload makes a missing or unreachable path answer false instead of throwing, so
// one bad candidate cannot end the search.
bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The agent script that can stand in for the adapter program: the first regular file among the
// places a user or an older install puts it.
std::optional<fs::path> find_agent_script() {
  std::vector<fs::path> candidates;
  if (auto named = env_value("OSPRINE_AGENT_SCRIPT")) candidates.emplace_back(*named);
  if (auto local = env_value("LOCALAPPDATA")) {
    candidates.push_back(fs::path(*local) / "Osprine" / "agent" / "osprine-agent.ps1");
  }
  std::optional<fs::path> home = user_home_dir();
  std::optional<fs::path> data;
  // XDG_DATA_HOME replaces ~/.local/share rather than adding to it: when it is set, the folder
  // under the home is not tried.
  if (auto xdg = env_value("XDG_DATA_HOME")) {
    data = fs::path(*xdg);
  } else if (home) {
    data = *home / ".local" / "share";
  }
  if (data) candidates.push_back(*data / "osprine" / "agent" / "osprine-agent.ps1");
  if (home) {
    candidates.push_back(*home / "Documents" / "Code" / "org" / "apps" / "osprine4" / "agent" /
                         "osprine-agent.ps1");
  }
  for (const fs::path& candidate : candidates) {
    if (is_regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

// The bare name of the PowerShell program on PATH, preferring PowerShell 7.
std::optional<std::string> find_powershell() {
  if (found("pwsh")) return "pwsh";
  if (found("powershell")) return "powershell";
  return std::nullopt;
}

// Tries the bundled adapter first, then a script run by PowerShell, and otherwise returns an
// unavailable entry whose description tells the user what to install. A script without PowerShell
// still gets its arguments, but command stays "pwsh" and available stays false.
AgentSpec osprine_entry(const fs::path& binaries) {
  AgentSpec spec{"osprine", "Osprine", "pwsh", {}, {}, "", false};
  // The adapter that ships with the program wins over any script, also one the user named.
  fs::path adapter = binaries / std::string(kOsprineAdapterProgram);
  if (base::is_executable_file(adapter)) {
    spec.command = adapter.string();
    spec.description = "Osprine V4 — ships with Scrivlet, needs only your API key";
    spec.available = true;
    return spec;
  }
  std::optional<fs::path> script = find_agent_script();
  std::optional<std::string> powershell = find_powershell();
  if (powershell) spec.command = *powershell;
  if (script) {
    // PowerShell hands everything after the -File path to the script, so its own options must
    // stand before -File and --qap after the script.
    spec.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script->string(), "--qap"};
    spec.available = powershell.has_value();
    spec.description = powershell ? "Osprine V4 with a local inference context engine"
                                  : "Needs PowerShell 7 — install `pwsh` to enable";
    return spec;
  }
  spec.description =
      powershell ? "Zelbo Agent not found — reinstall Scrivlet to get the bundled adapter, or set "
                   "OSPRINE_AGENT_SCRIPT to osprine-agent.ps1"
                 : "Zelbo Agent not found — reinstall Scrivlet to get the bundled adapter";
  return spec;
}

// Needs both claude and node on PATH, since the command is node running the bridge script. claude
// is tested first, so with both missing the user is told about Claude Code.
AgentSpec claude_cli_entry(const fs::path& adapters) {
  fs::path bridge = adapters / std::string(kClaudeBridgeScript);
  AgentSpec spec{"claude-cli", "Claude Code", "node", {bridge.string()}, {}, "", false};
  if (!found("claude")) {
    spec.description = "Not found — install Claude Code to enable";
  } else if (!found("node")) {
    spec.description = "Needs Node.js on PATH";
  } else {
    spec.description = "Your installed Claude Code — uses its own sign-in, no API key";
    std::error_code ec;
    // symlink_status does not follow links, so a link at the bridge's path counts as present
    // whatever its target.
    spec.available = fs::exists(fs::symlink_status(bridge, ec));
  }
  return spec;
}

AgentSpec in_process_entry(std::string id, std::string name, std::string description) {
  return AgentSpec{std::move(id),
                   std::move(name),
                   std::string(kInProcessCommand),
                   {},
                   {},
                   std::move(description),
                   true};
}

}  // namespace

std::vector<AgentSpec> agent_catalog_entries(const fs::path& adapters, const fs::path& binaries) {
  std::vector<AgentSpec> entries;
  entries.push_back(osprine_entry(binaries));
  entries.push_back(claude_cli_entry(adapters));
  entries.push_back(
      in_process_entry("claude-api", "Claude (API key)",
                       "Direct Anthropic API — needs your own key, billed per token"));
  entries.push_back(in_process_entry("copilot", "Copilot",
                                     "Microsoft 365 Copilot in its own pane — your flat-rate seat, "
                                     "no API key. Cannot touch the workspace"));
  entries.push_back(in_process_entry(
      "tolvar", "Tolvar",
      "The all-round agent. Today it relays to Copilot; Osprine and Claude routing is not wired "
      "yet"));
  return entries;
}

// A built-in entry with the same id is replaced in place and an unknown id goes to the end. With
// "copilot" and "mine" in the file, copilot keeps its fourth place and mine becomes the sixth
// entry.
std::vector<AgentSpec> load_agent_catalog(const fs::path& adapters, const fs::path& binaries,
                                          const fs::path& agents_file) {
  std::vector<AgentSpec> catalog = agent_catalog_entries(adapters, binaries);
  std::string error;
  std::optional<std::string> text = base::read_file(agents_file, &error);
  if (!text || !base::utf8_valid(*text)) return catalog;
  // A byte-order mark is no JSON: such a file is refused by the reader like any invalid one.
  auto entries = agents_file_from_str(*text);
  if (!entries) return catalog;
  for (AgentSpec& entry : entries.value()) {
    // Availability is worked out here, whatever the parsed entry held: in-process agents need no
    // program, others must be found on PATH.
    entry.available = entry.command == kInProcessCommand || found(entry.command);
    // The search also covers entries appended earlier in this loop, so of two file entries with
    // one id the later wins.
    auto same = std::find_if(catalog.begin(), catalog.end(),
                             [&](const AgentSpec& known) { return known.id == entry.id; });
    if (same != catalog.end()) {
      *same = std::move(entry);
    } else {
      catalog.push_back(std::move(entry));
    }
  }
  return catalog;
}

}  // namespace qor::agent
