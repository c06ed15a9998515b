/*
 * Starts long-running commands in terminals the user can see, and stops them again. A start checks
 * its parameters, asks for approval, opens the terminal, records its id with the session's tools,
 * then polls the output until the command looks ready, has ended or the wait is over. A stop
 * accepts only ids recorded that way. Both sleep on the calling thread, so they belong on one that
 * may block.
 */
#include "qor/agent/background_terminals.h"

#include <chrono>
#include <thread>

#include "qor/agent/command_process.h"
#include "qor/agent/local_url.h"
#include "qor/agent/protocol.h"
#include "qor/agent/session_guard.h"
#include "qor/agent/terminal_text.h"
#include "qor/agent/tool_params.h"
#include "qor/base/utf8.h"

namespace qor::agent {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

}  // namespace

HostToolOutcome host_terminal_start(HostTools& tools, const json& params) {
  std::optional<std::string> command = json_string_field(params, "command");
  if (!command || base::utf8_trim(*command).empty()) {
    return tool_failure(kErrorBadParams, "terminal/start requires a command");
  }
  auto resolved_cwd = command_cwd(tools, params);
  if (!resolved_cwd) return tool_failure(resolved_cwd.error());
  const std::filesystem::path cwd = resolved_cwd.value();
  // Absent or malformed gives 15000 and 90000 is cut to 60000; 0 still takes one look at the
  // output before returning.
  std::uint64_t wait_ms = count_param(params, "waitMs", 15000, 60000);
  if (!approve_command(tools, *command, cwd, true)) {
    return tool_failure(kErrorRefused, "the user did not approve starting this command");
  }
  std::string program = shell_command_line(tools.host().shell_setting(), "").program;
  std::optional<std::string> title = json_string_field(params, "title");
  // A missing or blank title is made from the command: "npm run dev" becomes "Agent: npm run dev".
  if (!title || base::utf8_trim(*title).empty()) title = terminal_title(*command);

  base::Outcome<std::string, RpcError> opened =
      tools.host().open_terminal(tools.session_id(), *command, cwd, *title, program);
  if (!opened) return tool_failure(opened.error());
  const std::string id = opened.value();
  // Recorded before the wait, so the terminal can already be found by its id while this call is
  // still polling.
  tools.add_terminal(id, {*command, *title});

  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> ready_at;
  std::string last_output;
  bool running = true;
  // What the last look at the output found; the answer reports it.
  std::string cleaned;
  std::optional<std::string> url;
  bool ready_words = false;
  while (true) {
    std::optional<TerminalRead> read = tools.host().terminal_read(id);
    if (!read) {
      // The terminal is gone, but last_output keeps the text of the previous look, so the answer
      // can still show what was printed.
      running = false;
    } else {
      last_output = std::move(read->output);
      running = read->running;
    }
    cleaned = clean_terminal_text(last_output);
    url = find_local_url(cleaned);
    ready_words = has_ready_words(cleaned);
    // A URL is the strongest sign of readiness and ends the wait at once, as does the command's
    // end.
    if (!running || url) break;
    Clock::time_point now = Clock::now();
    if (!ready_at && ready_words) ready_at = now;
    // Ready words alone allow another 1500 ms for a URL to appear. Words first seen at 900 ms end
    // the wait at about 2400 ms, unless the overall limit comes first.
    if (ready_at && now - *ready_at >= std::chrono::milliseconds(1500)) break;
    // Tested only between pauses, so the wait can overrun: with waitMs 1000 the looks fall near
    // 900 and 1050 ms, and the later one ends it.
    if (now - start >= std::chrono::milliseconds(wait_ms)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::string note = running ? "It keeps running in the terminal tab \"" + *title +
                                   "\", which the user can see. Read what it prints next with "
                                   "terminal/output, stop it with terminal/stop."
                             : "The terminal closed. The output above says why.";
  return HostToolOutcome::success({{"terminalId", id},
                                   {"title", *title},
                                   {"running", running},
                                   {"ready", url.has_value() || ready_words},
                                   {"url", url ? json(*url) : json(nullptr)},
                                   {"output", tail_text(cleaned, 8192)},
                                   {"waitedMs", waited.count()},
                                   {"shell", program},
                                   {"note", note}});
}

HostToolOutcome host_terminal_stop(HostTools& tools, const json& params) {
  std::optional<std::string> id = json_string_field(params, "terminalId");
  if (!id) return tool_failure(kErrorBadParams, "terminal/stop requires a terminalId");
  if (!tools.find_terminal(*id)) return tool_failure(unknown_terminal_error(*id));
  // Ctrl-C lets the command end by itself before the terminal is closed. The write's result is
  // what the answer reports as wasRunning.
  bool was_running = tools.host().terminal_write(*id, "\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Read after the pause and before the close, to catch what the command printed while ending; if
  // nothing can be read, output is null.
  std::optional<TerminalRead> read = tools.host().terminal_read(*id);
  tools.host().terminal_close(*id);
  tools.remove_terminal(*id);
  return HostToolOutcome::success(
      {{"terminalId", *id},
       {"stopped", true},
       {"wasRunning", was_running},
       {"output",
        read ? json(tail_text(clean_terminal_text(read->output), 2048)) : json(nullptr)}});
}

}  // namespace qor::agent
