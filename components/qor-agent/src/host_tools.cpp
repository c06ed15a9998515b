/*
 * Answers an agent's tool calls by method name: dispatch finds the method in kHostTools, runs its
 * handler on a detached thread or on the host's blocking pool, and passes the outcome to the
 * callback. A path given to fs/read or fs/list is resolved against the sandbox before the disk is
 * touched, while searches go to the host and have locked secrets filtered out of the reply. The
 * terminals of the session sit in a table guarded by a mutex, and terminal/output serves only ids
 * found there.
 */
#include "qor/agent/host_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>
#include <system_error>
#include <thread>

#include "qor/agent/background_terminals.h"
#include "qor/agent/command_process.h"
#include "qor/agent/edit_tools.h"
#include "qor/agent/local_url.h"
#include "qor/agent/path_refusal.h"
#include "qor/agent/protocol.h"
#include "qor/agent/session_guard.h"
#include "qor/agent/terminal_text.h"
#include "qor/agent/tool_params.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/sandbox_open.h"

namespace qor::agent {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

HostToolOutcome succeed(json value) { return HostToolOutcome::success(std::move(value)); }

constexpr std::uint64_t kReadMaxBytes = 524288;
constexpr std::uint64_t kBinaryProbe = 8192;

// The first `max` bytes of `text`, shortened to a character boundary.
std::string utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // Steps back over continuation bytes (10xxxxxx) so that the cut falls before a character, not
  // inside it. With max 2, "a€" (61 E2 82 AC) goes back from index 2 to 1 and gives "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Reads a file line by line, keeping only the window that fs/read answers, so a huge file costs
// only what is returned.
struct LineWindow {
  // Number of the first line wanted, counted from 1. It must not be 0, or `offset - 1` in line()
  // would wrap around; host_fs_read raises 0 to 1.
  std::uint64_t offset = 1;
  // How many lines to take; empty means up to the end of the file or the byte cap.
  std::optional<std::uint64_t> limit;
  std::uint64_t max_bytes = kReadMaxBytes;

  std::string text;
  std::uint64_t total_lines = 0;
  std::uint64_t end_line = 0;  // the last line taken, 0 while none is
  // Set when the byte cap, not the line limit, ended the window.
  bool cut = false;
  // Once set, line() takes nothing more and only counts.
  bool taking_done = false;

  // Takes the next line of the file, its newline included. `over_cap` says that the caller has
  // already dropped part of it for being too long.
  void line(std::string_view raw, bool over_cap) {
    std::uint64_t number = ++total_lines;
    if (taking_done || number < offset) return;
    if (limit && number > offset - 1 + *limit) {
      taking_done = true;
      return;
    }
    // Decoded before the size test, so max_bytes bounds the text that is returned and not the raw
    // bytes of the file.
    std::string decoded = base::utf8_decode_lossy(raw);
    if (over_cap || text.size() + decoded.size() > max_bytes) {
      cut = true;
      taking_done = true;
      // Part of a line is returned only when no whole line was taken. Otherwise the line that does
      // not fit is left out, and the next read can start with it.
      if (end_line == 0) text = utf8_prefix(decoded, max_bytes);
      return;
    }
    text += decoded;
    end_line = number;
  }
};

std::string io_error_text(int error) { return std::generic_category().message(error); }

HostToolOutcome read_error(const std::string& path_text, int error) {
  // ENOTDIR means that a parent in the path is not a folder, so to the agent it is the same as a
  // missing file.
  if (error == ENOENT || error == ENOTDIR)
    return tool_failure(kErrorBadParams, "no such file: " + path_text);
  return tool_failure(kErrorBadParams, "cannot read " + path_text + ": " + io_error_text(error));
}

}  // namespace

HostTools::HostTools(fs::path root, std::shared_ptr<PermissionState> permissions,
                     std::shared_ptr<AgentHost> host, std::string session_id)
    : root_(std::move(root)),
      permissions_(std::move(permissions)),
      host_(std::move(host)),
      session_id_(std::move(session_id)) {}

void HostTools::add_terminal(const std::string& id, TerminalEntry entry) {
  // An entry already stored under this id is replaced.
  std::lock_guard lock(terminals_mutex_);
  terminals_[id] = std::move(entry);
}

void HostTools::remove_terminal(const std::string& id) {
  std::lock_guard lock(terminals_mutex_);
  terminals_.erase(id);
}

std::optional<TerminalEntry> HostTools::find_terminal(const std::string& id) const {
  std::lock_guard lock(terminals_mutex_);
  auto it = terminals_.find(id);
  if (it == terminals_.end()) return std::nullopt;
  // A copy, so the caller can go on using the entry after the lock is released, even if another
  // thread removes the terminal.
  return it->second;
}

std::map<std::string, TerminalEntry> HostTools::terminals() const {
  std::lock_guard lock(terminals_mutex_);
  // Copied so that terminal_listing_entries can ask the host about each terminal without holding
  // the mutex.
  return terminals_;
}

namespace {

// One row of the tool table. The handler is a plain function pointer and holds no state, so what
// it needs comes through `tools` and `params`.
struct HostToolEntry {
  std::string_view method;
  HostToolOutcome (*run)(HostTools& tools, const json& params);
  bool own_thread;
};

// Declared ahead of dispatch because the table it searches names handlers that are defined further
// down.
const HostToolEntry* find_host_tool(std::string_view method);

}  // namespace

// Hands the call to a worker; `done` gets the tool's outcome there, or an error if the tool threw
// a std::exception. An unknown method goes to the pool as well and gets its error from
// dispatch_now.
void HostTools::dispatch(std::string method, json params,
                         std::function<void(HostToolOutcome)> done) {
  // Looked up before `method` is moved into the closure below.
  const HostToolEntry* tool = find_host_tool(method);
  // The shared_ptr in `self` keeps this object and its terminal table alive until the work is
  // over, even if the session lets go of it meanwhile.
  auto work = [self = shared_from_this(), method = std::move(method), params = std::move(params),
               done = std::move(done)]() mutable {
    HostToolOutcome outcome = tool_failure(-32603, "the host tool " + method + " did not finish");
    try {
      outcome = self->dispatch_now(method, std::move(params));
    } catch (const std::exception& error) {
      // An escaping exception would end the program from a worker; the agent gets an answer.
      outcome = tool_failure(-32603, "the host tool " + method + " failed: " + error.what());
    }
    // Called outside the try block, so `done` must not throw: on a detached thread an escaping
    // exception ends the program.
    done(std::move(outcome));
  };
  if (tool != nullptr && tool->own_thread) {
    std::thread(std::move(work)).detach();
  } else {
    host_->run_blocking(std::move(work));
  }
}

// Removes the elements of the array `member` whose path is a locked secret. An element may be the
// path string itself or an object with a "path"; one with no path to test is kept. A reply without
// such an array passes through unchanged.
json drop_locked_secret_results(const PermissionState& state, json reply, std::string_view member) {
  if (!reply.is_object()) return reply;
  auto it = reply.find(member);
  if (it == reply.end() || !it->is_array()) return reply;
  json kept = json::array();
  for (json& element : *it) {
    const json* path = &element;
    if (element.is_object()) {
      auto p = element.find("path");
      path = p == element.end() ? nullptr : &*p;
    }
    if (path != nullptr && path->is_string() &&
        is_locked_secret(state, path->get_ref<const std::string&>())) {
      continue;
    }
    kept.push_back(std::move(element));
  }
  *it = std::move(kept);
  return reply;
}

// Reads the file in chunks of up to 64 KiB, puts lines together across chunk borders and gives
// each to the window. Reading goes on after the window is full, because total_lines grows only
// through calls to line().
HostToolOutcome host_fs_read(HostTools& tools, const json& params) {
  std::optional<std::string> path_text = json_string_field(params, "path");
  if (!path_text) return tool_failure(kErrorBadParams, "fs/read requires a path");
  workspace::SandboxResult resolved =
      resolve_agent_file_path(tools.permissions(), tools.root(), *path_text);
  if (!resolved) return tool_failure(refusal_to_rpc_error(resolved.refusal()));

  LineWindow window;
  window.max_bytes = count_param(params, "maxBytes", kReadMaxBytes, kReadMaxBytes);
  // A missing offset and an offset of 0 both mean the first line.
  window.offset = std::max<std::uint64_t>(1, json_count_field(params, "offset").value_or(1));
  window.limit = json_count_field(params, "limit");

  // Opened below the checked folder's descriptor: a link swapped in since the check is refused,
  // and a FIFO or a device is refused before it can hold the worker.
  workspace::WorkspaceFile opened = workspace::open_in_workspace(
      agent_path_boundary(tools.permissions(), tools.root(), resolved.path()), resolved.path(),
      O_RDONLY);
  if (opened.failure == workspace::WorkspaceOpenFailure::escapes) {
    return tool_failure(refusal_to_rpc_error({workspace::SandboxRefusalKind::escapes, *path_text}));
  }
  if (opened.failure == workspace::WorkspaceOpenFailure::not_regular) {
    return tool_failure(kErrorBadParams,
                        "cannot read " + *path_text + ": it is not a regular file");
  }
  if (!opened) return read_error(*path_text, opened.error);
  const base::UniqueFd& fd = opened.fd;

  // A NUL byte within the probe marks the file as binary; bytes beyond it are not tested. The
  // probe grows with the byte cap but not below 8192: a maxBytes of 100 still checks 8192 bytes,
  // one of 524288 checks them all.
  std::uint64_t probe = std::max(window.max_bytes, kBinaryProbe);
  std::uint64_t seen = 0;
  // The partial line so far, kept only up to what a cut line could need.
  const std::size_t keep = static_cast<std::size_t>(window.max_bytes) + 4;
  std::string current;
  // Tells line() that `current` has lost bytes, so that the part kept is not taken for a whole
  // line.
  bool current_over = false;
  std::array<char, 65536> buffer{};
  while (true) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the call before any data was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      return read_error(*path_text, errno);
    }
    if (got == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    if (seen < probe) {
      // Only the part of the chunk inside the probe is checked. With a probe of 100000 and full
      // chunks of 65536, the first is checked whole and the second for 34464 bytes.
      std::size_t check =
          static_cast<std::size_t>(std::min<std::uint64_t>(probe - seen, chunk.size()));
      if (chunk.substr(0, check).find('\0') != std::string_view::npos) {
        return tool_failure(rpc_error_with_hint(kErrorUnsupported, *path_text + " looks binary",
                                                "host tools serve text files only"));
      }
    }
    seen += chunk.size();
    // A chunk may hold many lines or a fraction of one; `current` carries an unfinished line over
    // to the next chunk.
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      // The newline stays with its line, so the returned text keeps the file's own line ends.
      std::string_view piece =
          chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
      chunk.remove_prefix(piece.size());
      if (!window.taking_done) {
        if (current.size() + piece.size() <= keep) {
          current.append(piece);
        } else {
          // What is kept runs 4 bytes past the cap, the length of the longest UTF-8 character, so
          // a character lying across the cap is still whole when utf8_prefix looks for the place
          // to cut.
          current.append(piece.substr(0, keep - current.size()));
          current_over = true;
        }
      }
      if (nl != std::string_view::npos) {
        window.line(current, current_over);
        current.clear();
        current_over = false;
      }
    }
  }
  if (!current.empty() || current_over) window.line(current, current_over);

  std::uint64_t start = window.offset;
  // With nothing taken, the end is one below the start, which marks an empty range. Offset 100 in
  // a file of 10 lines gives endLine 99, which is not below totalLines, so the reply is empty but
  // not truncated.
  std::uint64_t end = window.end_line != 0 ? window.end_line : start - 1;
  bool truncated = window.cut || end < window.total_lines;
  json reply = {{"path", *path_text},
                {"text", window.text},
                {"truncated", truncated},
                {"encoding", "utf-8"},
                {"startLine", start},
                {"endLine", end},
                {"totalLines", window.total_lines}};
  if (truncated) {
    if (end < start) {
      reply["note"] = "Line " + std::to_string(start) + " of " + *path_text +
                      " alone is longer than this read's byte cap; it is cut. Pass a larger "
                      "maxBytes, or search for what you need with search/content.";
    } else {
      // Reading on at end + 1 neither repeats nor skips a line, because the range shown here holds
      // whole lines only.
      reply["note"] = "Showing lines " + std::to_string(start) + "-" + std::to_string(end) +
                      " of " + std::to_string(window.total_lines) + " in " + *path_text +
                      (window.cut ? ", cut at the byte cap" : "") +
                      ". To read on, call read_file again with offset=" + std::to_string(end + 1) +
                      " (and a limit, in lines, to take fewer); to change one part, use "
                      "edit_file rather than rewriting the file.";
    }
  }
  return succeed(std::move(reply));
}

namespace {

constexpr std::array<std::string_view, 27> kListSkip = {
    ".git",          ".hg",         ".svn",          "node_modules", "target", "dist",
    "build",         "out",         "__pycache__",   ".venv",        "venv",   "env",
    "site-packages", ".mypy_cache", ".pytest_cache", ".ruff_cache",  ".next",  ".nuxt",
    ".cache",        ".idea",       ".vscode",       "vendor",       "Pods",   ".gradle",
    ".tox",          "coverage",    ".terraform"};

// Compares the whole name, case included, and is asked only about folders met during the walk. The
// start folder is not tested, so a listing that names "build" itself does show its contents.
bool skipped_folder(const std::string& name) {
  return std::find(kListSkip.begin(), kListSkip.end(), name) != kListSkip.end();
}

}  // namespace

// Walks the folders breadth first, so when the limit cuts the listing short, the entries nearest
// the start are the ones it has. A folder that cannot be opened is passed over without an error.
HostToolOutcome host_fs_list(HostTools& tools, const json& params) {
  fs::path start = tools.root();
  std::optional<std::string> path_text = json_string_field(params, "path");
  if (path_text && !path_text->empty() && *path_text != ".") {
    workspace::SandboxResult resolved =
        resolve_agent_path(tools.permissions(), tools.root(), *path_text);
    if (!resolved) return tool_failure(refusal_to_rpc_error(resolved.refusal()));
    start = resolved.path();
  }
  std::uint64_t depth = count_param(params, "depth", 3, 12);
  std::uint64_t limit = count_param(params, "limit", 2000, 2000);

  json entries = json::array();
  bool truncated = false;
  std::deque<std::pair<fs::path, std::uint64_t>> queue{{start, 0}};
  while (!queue.empty() && !truncated) {
    // A copy and not a reference, because pop_front destroys the element.
    auto [folder, level] = queue.front();
    queue.pop_front();
    // The start folder is level 0, so depth 0 lists its entries alone and depth 1 adds those of
    // its direct subfolders. A folder one level too deep still appears as an entry but is not
    // opened.
    if (level > depth) continue;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      // Checked only once another directory entry has turned up, so a walk that ends exactly at
      // the limit is not reported as truncated.
      if (entries.size() >= limit) {
        truncated = true;
        break;
      }
      const fs::directory_entry& entry = *it;
      std::string shown = workspace::display_path(tools.root(), entry.path());
      // Tested before the folder is queued, so a locked folder hides everything below it as well.
      if (is_locked_secret(tools.permissions(), shown)) continue;
      std::error_code kind_error;
      // A link to a folder is listed as a file and not followed; otherwise a link to a parent
      // could send the walk in circles.
      bool real_dir = !entry.is_symlink(kind_error) && entry.is_directory(kind_error);
      if (real_dir) {
        if (skipped_folder(entry.path().filename().string())) continue;
        queue.emplace_back(entry.path(), level + 1);
      }
      std::error_code size_error;
      std::uintmax_t size = real_dir                            ? 0
                            : entry.is_regular_file(size_error) ? entry.file_size(size_error)
                                                                : 0;
      // On failure, for example when the file was deleted during the walk, file_size returns the
      // largest possible value, which must not reach the agent as a size.
      if (size_error) size = 0;
      entries.push_back({{"path", shown}, {"kind", real_dir ? "dir" : "file"}, {"size", size}});
    }
  }
  return succeed({{"entries", std::move(entries)}, {"truncated", truncated}});
}

RpcError unknown_terminal_error(const std::string& id) {
  return rpc_error_with_hint(kErrorBadParams, "no terminal " + id + " started by this conversation",
                             "terminal/output with no terminalId lists the ones this "
                             "conversation started");
}

json terminal_listing_entries(HostTools& tools, const std::map<std::string, TerminalEntry>& table) {
  json list = json::array();
  for (const auto& [id, entry] : table) {
    // A terminal for which the host returns no reading is still listed, as not running.
    std::optional<TerminalRead> read = tools.host().terminal_read(id);
    list.push_back({{"terminalId", id},
                    {"title", entry.title},
                    {"command", entry.command},
                    {"running", read ? read->running : false}});
  }
  return list;
}

HostToolOutcome host_terminal_output(HostTools& tools, const json& params) {
  std::optional<std::string> id = json_string_field(params, "terminalId");
  if (!id) return succeed({{"terminals", terminal_listing_entries(tools, tools.terminals())}});
  // The id must be in this session's own table before the host is asked for its output.
  std::optional<TerminalEntry> entry = tools.find_terminal(*id);
  if (!entry) return tool_failure(unknown_terminal_error(*id));
  std::uint64_t max_bytes = count_param(params, "maxBytes", 8192, 8192);
  std::optional<TerminalRead> read = tools.host().terminal_read(*id);
  std::string cleaned = read ? clean_terminal_text(read->output) : std::string();
  // Searched for in the whole cleaned output, before tail_text shortens it, so an address printed
  // early is still reported after it has scrolled out of the tail.
  std::optional<std::string> url = find_local_url(cleaned);
  return succeed({{"terminalId", *id},
                  {"command", entry->command},
                  {"running", read ? read->running : false},
                  {"url", url ? json(*url) : json(nullptr)},
                  {"output", tail_text(cleaned, static_cast<std::size_t>(max_bytes))}});
}

namespace {

HostToolOutcome search_files(HostTools& tools, const json& params) {
  std::string query = json_string_field(params, "query").value_or("");
  std::uint64_t limit = count_param(params, "limit", 50, 500);
  // The limit applies before locked secrets are dropped, so the reply can hold fewer paths than
  // the host found.
  HostValue value = tools.host().search_files(tools.root(), query, limit);
  if (!value) return tool_failure(value.error());
  return succeed(
      drop_locked_secret_results(tools.permissions(), std::move(value).value(), "paths"));
}

HostToolOutcome search_content(HostTools& tools, const json& params) {
  HostValue value = tools.host().search_content(tools.root(), params);
  if (!value) return tool_failure(value.error());
  return succeed(
      drop_locked_secret_results(tools.permissions(), std::move(value).value(), "matches"));
}

HostToolOutcome diagnostics(HostTools& tools, const json& params) {
  return tools.host().diagnostics(tools.root(), json_string_field(params, "path"));
}

// Takes the unused params only to fit the signature in HostToolEntry.
HostToolOutcome editor_state(HostTools& tools, const json&) {
  return tools.host().editor_state(tools.root());
}

// Every host tool. `own_thread` marks the ones that wait on a permission prompt, a command, its
// readiness or its stopping: seconds to minutes, or as long as the user leaves the prompt open.
// They get threads of their own, so that waiting agents can never take every worker of the
// host's blocking pool from the page's file commands.
constexpr std::array<HostToolEntry, 12> kHostTools = {{
    {"fs/read", host_fs_read, false},
    {"fs/write", host_fs_write, true},
    {"fs/edit", host_fs_edit, true},
    {"fs/list", host_fs_list, false},
    {"search/files", search_files, false},
    {"search/content", search_content, false},
    {"diagnostics/get", diagnostics, false},
    {"editor/state", editor_state, false},
    {"terminal/run", host_terminal_run, true},
    {"terminal/start", host_terminal_start, true},
    {"terminal/stop", host_terminal_stop, true},
    {"terminal/output", host_terminal_output, false},
}};

// Returns null for an unknown method. Otherwise the pointer leads into a static table and stays
// valid for the life of the program.
const HostToolEntry* find_host_tool(std::string_view method) {
  for (const HostToolEntry& tool : kHostTools) {
    if (tool.method == method) return &tool;
  }
  return nullptr;
}

}  // namespace

// Runs the tool on the calling thread and lets its exceptions through, so a direct caller may be
// held up by a permission prompt and has to catch what is thrown.
HostToolOutcome HostTools::dispatch_now(const std::string& method, json params) {
  const HostToolEntry* tool = find_host_tool(method);
  if (tool == nullptr) return tool_failure(kErrorUnsupported, "unknown host tool: " + method);
  return tool->run(*this, params);
}

std::shared_ptr<HostTools> host_tools_new(fs::path root,
                                          std::shared_ptr<PermissionState> permissions,
                                          std::shared_ptr<AgentHost> host, std::string session_id) {
  // The object must be owned by a shared_ptr from the start, because dispatch calls
  // shared_from_this, which throws without an owner.
  return std::make_shared<HostTools>(std::move(root), std::move(permissions), std::move(host),
                                     std::move(session_id));
}

HostToolsFactory host_tools_factory(std::shared_ptr<AgentHost> host) {
  // The factory holds a share of the host. Each call makes a new HostTools with its own empty
  // terminal table, while the host is common to them all.
  return [host](const fs::path& root, std::shared_ptr<PermissionState> permissions,
                const std::string& session_id) -> std::shared_ptr<HostToolContext> {
    return host_tools_new(root, std::move(permissions), host, session_id);
  };
}

}  // namespace qor::agent
