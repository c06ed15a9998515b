/*
 * Asks Claude Code for its model list by running a node script, and remembers the last good answer
 * in a cache file. read_lines collects the JSON values the child prints, claude_catalog_take folds
 * them in order into a ClaudeCatalogRun, and claude_model_catalog turns that run into one reply.
 * The reply's source is "cli" for a fresh list, "cache" for a remembered one and "none" when
 * neither exists. Errors gathered on the way travel in the reply, also beside a fresh list.
 */
#include "qor/agent/claude_catalog.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/json_store.h"
#include "qor/base/process.h"
#include "qor/base/time.h"
#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Used when the run brought neither a model list nor an error, for instance when the script ended
// without printing anything.
constexpr std::string_view kNoAnswer = "Claude Code gave no answer";

// The pointer borrows from object and must not outlive it. A null result means the key is absent;
// a key holding JSON null gives a pointer to that null.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool non_empty_string(const json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// The values the script printed, in order, read until its output ends, a line is not UTF-8 or
// the limit passes (then the time-out line closes the list).
std::vector<json> read_lines(int fd, const ClaudeCatalogOptions& options) {
  std::vector<json> kept;
  // One deadline for the whole run, not for each line: a script that keeps printing does not gain
  // time.
  Clock::time_point deadline = Clock::now() + options.limit;
  std::string pending;
  char block[65536];
  // Returns false only for a line that is not UTF-8, which ends the reading. A line that is not
  // JSON is skipped with true, so stray output does not cost the values after it.
  auto take_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!base::utf8_valid(line)) return false;
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) return true;
    // Must come before the move below, which empties value.
    if (options.progress) options.progress(value);
    kept.push_back(std::move(value));
    return true;
  };
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // Shaped like an error line of the script, so claude_catalog_take handles it the same way.
      // Values already kept stay, while an unfinished line in pending is dropped.
      kept.push_back({{"event", "error"},
                      {"stage", "catalog"},
                      {"message", "the model list did not arrive within 6 minutes"}});
      return kept;
    }
    pollfd wait{fd, POLLIN, 0};
    // Waiting at most a minute keeps the cast within int for a long limit. With 150 seconds left
    // and no output it waits 60, 60 and then about 30 seconds, and the deadline is checked before
    // each wait.
    int ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return kept;
    if (ready == 0) continue;
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(block, static_cast<std::size_t>(got));
    // One read may bring several lines or only part of one; what follows the last newline stays in
    // pending for the next read.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!take_line(std::move(line))) return kept;
    }
  }
  // The last line may lack its newline when the output ends.
  if (!pending.empty()) take_line(std::move(pending));
  return kept;
}

// cached must hold "models", since operator[] on a const json may not be used with a missing key;
// the caller checks that first. The other members may be absent and become null. The update report
// comes from the present run, not from the cache.
json cache_reply(const json& cached, const ClaudeCatalogRun& run, const std::string& message) {
  auto or_null = [&](const char* key) {
    const json* found = member(cached, key);
    return found == nullptr ? json(nullptr) : *found;
  };
  return {{"source", "cache"},
          {"version", or_null("version")},
          {"models", cached["models"]},
          {"account", or_null("account")},
          {"at", or_null("at")},
          {"update", run.update},
          {"error", message}};
}

}  // namespace

// Folds one value into the run. Values that are not objects, or whose event is missing or unknown,
// change nothing, so the script may print further kinds of line.
void claude_catalog_take(ClaudeCatalogRun& run, const json& line) {
  if (!line.is_object()) return;
  const json* event = member(line, "event");
  if (event == nullptr || !event->is_string()) return;
  const std::string& kind = event->get_ref<const std::string&>();
  if (kind == "error") {
    const json* message = member(line, "message");
    run.errors.push_back(message != nullptr && message->is_string() ? message->get<std::string>()
                                                                    : "unknown error");
  } else if (kind == "update") {
    json report = line;
    report.erase("event");
    const json* status = member(line, "status");
    const json* to = member(line, "to");
    // The version moves to the new one only when the update really took place; the report itself
    // is kept for any status.
    if (non_empty_string(to) && status != nullptr && *status == "updated") {
      run.version = to->get<std::string>();
    }
    run.update = std::move(report);
  } else if (kind == "models") {
    const json* version = member(line, "version");
    if (non_empty_string(version)) run.version = version->get<std::string>();
    const json* models = member(line, "models");
    if (models != nullptr && models->is_array() && !models->empty()) {
      run.models = *models;
    } else {
      // An empty or malformed list also drops one taken earlier, so the caller turns to the cache.
      run.models.reset();
      run.errors.emplace_back("Claude Code listed no models");
    }
    const json* account = member(line, "account");
    run.account = account == nullptr ? json(nullptr) : *account;
  } else if (kind == "version") {
    const json* version = member(line, "version");
    // Unlike the other events, this one clears the version when it carries no usable string.
    run.version = non_empty_string(version) ? version->get<std::string>() : std::string();
  }
}

// Blocks until the script's output ends or the limit passes. A failed start is handled like a run
// that brought no models, so the cache can still answer.
json claude_model_catalog(const ClaudeCatalogOptions& options) {
  base::SpawnOptions spawn;
  spawn.program = options.node;
  spawn.args = {options.script.string(), "--catalog"};
  if (options.update) spawn.args.emplace_back("--update");
  spawn.stdin_mode = base::Stdio::kNull;
  spawn.stderr_mode = base::Stdio::kNull;
  spawn.group = base::ProcessGroup::kNewGroup;

  ClaudeCatalogRun run;
  std::string start_error;
  std::unique_ptr<base::ChildProcess> child = base::ChildProcess::spawn(spawn, &start_error);
  if (child) {
    for (const json& line : read_lines(child->stdout_pipe().get(), options)) {
      claude_catalog_take(run, line);
    }
    // The whole group, not node alone: a claude it started must not outlive the call.
    if (!child->kill()) child->wait();
  } else {
    run.errors.push_back("node could not be started (" + start_error +
                         "); Claude Code is run through it");
  }

  std::string error_text;
  for (const std::string& error : run.errors) {
    if (!error_text.empty()) error_text += "; ";
    error_text += error;
  }
  json error = run.errors.empty() ? json(nullptr) : json(error_text);

  if (run.models) {
    int64_t now = base::unix_now_ms();
    json cache = {{"account", run.account},
                  {"at", now < 0 ? 0 : static_cast<uint64_t>(now)},
                  {"models", *run.models},
                  {"version", run.version}};
    base::create_private_dirs(options.cache_file.parent_path());
    // A failed write costs only the memory of this list: the caller is warned and still gets the
    // fresh reply.
    if (auto failure = base::write_file_atomic(options.cache_file, cache.dump())) {
      if (options.warn) options.warn("could not remember the Claude model list: " + *failure);
    }
    return {{"source", "cli"},        {"version", run.version}, {"models", *run.models},
            {"account", run.account}, {"at", cache["at"]},      {"update", run.update},
            {"error", error}};
  }

  std::string message = run.errors.empty() ? std::string(kNoAnswer) : error_text;
  if (options.warn) options.warn("Claude Code model list: " + message);
  std::optional<std::string> text =
      base::json_store_read_text(options.cache_file, "claude models", [](std::string_view) {});
  if (text) {
    json cached = json::parse(*text, nullptr, false);
    const json* models = cached.is_object() ? member(cached, "models") : nullptr;
    // The same test as for a fresh list, so a damaged or empty cache ends in the "none" reply.
    if (models != nullptr && models->is_array() && !models->empty()) {
      return cache_reply(cached, run, message);
    }
  }
  return {{"source", "none"}, {"version", run.version}, {"models", nullptr}, {"account", nullptr},
          {"at", nullptr},    {"update", run.update},   {"error", message}};
}

}  // namespace qor::agent
