#pragma once

// The list of Claude models, as the bridge script reports it: the script runs under node with
// "--catalog" (and "--update" on request), prints JSON lines, and this folds them into one reply
// for the page. A run that lists models is remembered in a cache file; a later run that lists none
// answers from it and says why.
//
// Blocking (it waits for the script): callers run it on the blocking pool.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

inline constexpr std::chrono::milliseconds kClaudeCatalogLimit{360000};

// What one run of the script came to, from the lines it printed, in order.
struct ClaudeCatalogRun {
  std::string version;
  std::vector<std::string> errors;
  nlohmann::json account;                // null until a models line says
  nlohmann::json update;                 // the last update report, without its "event" member
  std::optional<nlohmann::json> models;  // a non-empty array when present
};

// Folds one printed value into the run; values that are not event objects change nothing.
void claude_catalog_take(ClaudeCatalogRun& run, const nlohmann::json& line);

struct ClaudeCatalogOptions {
  std::string node = "node";  // a bare name is looked up along PATH
  std::filesystem::path script;
  bool update = false;
  std::filesystem::path cache_file;
  std::chrono::milliseconds limit = kClaudeCatalogLimit;  // from the start of the script
  // Each JSON value the script prints, as soon as it is read.
  std::function<void(const nlohmann::json& line)> progress;
  // Warnings for the log (category "agent").
  std::function<void(std::string_view message)> warn;
};

// Runs the script and answers the reply object: source ("cli", "cache" or "none"), version,
// models, account, at, update and error. Never fails. When the reading ends (the script closed its
// output, sent text that is not UTF-8, or the time limit passed) the script's whole process group
// is killed, so no program it started outlives the call. The cache is written through a temporary
// sibling and a rename: two runs at once never leave a torn file.
nlohmann::json claude_model_catalog(const ClaudeCatalogOptions& options);

}  // namespace qor::agent
