/*
 * Runs one shell command for the agent and answers once it has ended or its time is up.
 * host_terminal_run settles the working directory, asks for approval, spawns the shell in its own
 * process group and waits on it, while two threads read stdout and stderr. Each reader feeds a
 * CommandOutputRelay, which passes text to the host as it arrives and keeps the tail for the
 * reply. The readers and the waiting thread share one stop flag. Approval has to come before the
 * spawn, because nothing later holds the command back.
 */
#include "qor/agent/command_process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "command_output.h"
#include "command_words.h"
#include "qor/agent/command_risk.h"
#include "qor/agent/path_refusal.h"
#include "qor/agent/protocol.h"
#include "qor/agent/session_guard.h"
#include "qor/agent/tool_params.h"
#include "qor/base/process.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Goes into the reply's "hint" field, and only for a run that timed out.
constexpr std::string_view kLongRunningHint =
    "This looks like a long-running process (a dev server or a watcher), and run_command "
    "(terminal/run) waits for a command to finish, so it was stopped at the timeout. Start it "
    "with start_process (terminal/start) instead: it runs in a terminal tab the user can see, "
    "keeps running after your turn, and returns at once with the local URL and its first "
    "output.";

// Each runner is paired with each script below, so "yarn dev" and "pnpm run watch" both match.
// Plain "npm" is absent, and looks_long_running tests "npm start" on its own.
constexpr std::array<std::string_view, 7> kRunners = {"npm run", "pnpm run", "yarn run", "bun run",
                                                      "pnpm",    "yarn",     "bun"};
constexpr std::array<std::string_view, 6> kScripts = {"dev",   "start",   "serve",
                                                      "watch", "preview", "develop"};
// Entries must be lower case with single spaces, because the command is brought to that form
// before the search: "php -S localhost:8000" is found through "php -s".
constexpr std::array<std::string_view, 32> kDevServers = {"next dev",
                                                          "nuxt dev",
                                                          "astro dev",
                                                          "remix dev",
                                                          "ng serve",
                                                          "gatsby develop",
                                                          "manage.py runserver",
                                                          "flask run",
                                                          "uvicorn",
                                                          "gunicorn",
                                                          "hypercorn",
                                                          "rails s",
                                                          "rails server",
                                                          "artisan serve",
                                                          "php -s",
                                                          "http.server",
                                                          "nodemon",
                                                          "live-server",
                                                          "http-server",
                                                          "webpack serve",
                                                          "webpack-dev-server",
                                                          "cargo watch",
                                                          "trunk serve",
                                                          "hugo server",
                                                          "jekyll serve",
                                                          "streamlit run",
                                                          "docusaurus start",
                                                          "tsc -w",
                                                          "tsc --watch",
                                                          "dotnet watch",
                                                          "dotnet run",
                                                          "serve -s"};

// Reduces a program path to the name that picks the shell's flags: "/usr/bin/Pwsh.EXE" becomes
// "pwsh". Lower-casing comes first so that ".EXE" is cut too, and a file named just ".exe" keeps
// its name.
std::string stem_of(std::string_view program) {
  std::size_t slash = program.find_last_of('/');
  std::string name =
      base::ascii_lower(slash == std::string_view::npos ? program : program.substr(slash + 1));
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

// Reads one stream, relaying its output to the page in batches and keeping the tail, until the
// stream ends or `stop` is set. After a line that is not UTF-8 the rest is still drained, so the
// command is not held up by a full pipe.
CapturedStream read_command_stream(base::UniqueFd fd, const std::string& session_id,
                                   std::string_view label, AgentHost& host,
                                   const std::atomic<bool>& stop) {
  CommandOutputRelay relay(
      [&](std::string_view text) { host.command_output(session_id, label, text); });
  std::array<char, 8192> buffer{};
  while (!stop.load()) {
    // Woken for the stop flag at least every 100 ms, and when waiting output falls due.
    std::chrono::milliseconds wait{100};
    if (auto due = relay.due()) {
      // Rounded up, because 0.4 ms cut down to 0 would make the loop spin, with tick() finding
      // nothing due yet. The clamp matters as well: an overdue batch gives a negative wait, which
      // poll() takes as "wait forever".
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      relay.tick(Clock::now());
      continue;
    }
    // revents need not be looked at: a closed pipe also wakes the poll, and read() then gives what
    // is left and after that 0, which ends the loop.
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    // A steady trickle never lets the poll time out, so the batch is checked after every read.
    relay.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), Clock::now());
    relay.tick(Clock::now());
  }
  // Also reached when `stop` ended the loop, so a last line without its end is still sent. It must
  // run before capture(), which holds only what was sent.
  relay.finish();
  return relay.capture();
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace

// After each call the tail holds at most kKeptBytes, and `dropped` plus the tail's size is the
// count of all bytes appended. With a full tail, 100 new bytes push out the oldest 100 and add 100
// to `dropped`.
void CapturedStream::append(std::string_view bytes) {
  tail.append(bytes);
  if (tail.size() > kKeptBytes) {
    std::size_t extra = tail.size() - kKeptBytes;
    dropped += extra;
    tail.erase(0, extra);
  }
}

// `cut` is written without a check, so it must not be null. The count in the marker is of raw
// bytes, not characters.
std::string stream_text(const CapturedStream& capture, bool* cut) {
  *cut = capture.dropped > 0;
  // The tail is trimmed by bytes and may begin in the middle of a character, so it is decoded
  // leniently to give valid text for the JSON reply.
  std::string text = base::utf8_decode_lossy(capture.tail);
  if (!*cut) return text;
  return "\xE2\x80\xA6[" + std::to_string(capture.dropped) + " bytes truncated]\xE2\x80\xA6\n" +
         text;
}

// An unset or blank setting means /bin/sh. The command stays one argument, so its quotes, pipes
// and variables are left to the shell to read.
ShellCommand shell_command_line(const std::optional<std::string>& shell, std::string_view command) {
  std::string program(shell ? base::utf8_trim(*shell) : std::string_view());
  if (program.empty()) program = "/bin/sh";
  std::string stem = stem_of(program);
  if (stem == "pwsh" || stem == "powershell") {
    return {program, {"-NoProfile", "-Command", std::string(command)}};
  }
  return {program, {"-c", std::string(command)}};
}

// Needs a space before the word and a space or newline after it, so the caller pads its text at
// both ends. In " vitest run " the word "vite" is not found.
bool contains_word(std::string_view text, std::string_view word) {
  std::string spaced = " " + std::string(word);
  return text.find(spaced + " ") != std::string_view::npos ||
         text.find(spaced + "\n") != std::string_view::npos;
}

// Rebuilds the command as lower-case words with one space between and around them, so "  NPM   run
// dev" becomes " npm run dev " and one search covers every spacing. It only helps decide on the
// hint and never stops a command from running.
bool looks_long_running(std::string_view command) {
  std::string padded = " ";
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    std::size_t start = i;
    while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    if (i > start) {
      padded += base::ascii_lower(command.substr(start, i - start));
      padded.push_back(' ');
    }
  }
  if (padded.size() == 1) padded.push_back(' ');
  for (std::string_view runner : kRunners) {
    for (std::string_view script : kScripts) {
      if (contains_word(padded, std::string(runner) + " " + std::string(script))) return true;
    }
  }
  if (contains_word(padded, "npm start") || contains_word(padded, "npm run dev")) return true;
  // "vite build" ends by itself and is let through here, but "vite build --watch" is still caught
  // by the last test.
  if (contains_word(padded, "vite") && padded.find("vite build") == std::string::npos) return true;
  for (std::string_view server : kDevServers) {
    if (contains_word(padded, server)) return true;
  }
  return padded.find(" --watch ") != std::string::npos;
}

// A missing, empty or "." cwd means the workspace root. Other paths go through resolve_agent_path,
// and its refusal becomes the error the agent gets.
base::Outcome<std::filesystem::path, RpcError> command_cwd(HostTools& tools, const json& params) {
  using Result = base::Outcome<std::filesystem::path, RpcError>;
  std::optional<std::string> cwd_text = json_string_field(params, "cwd");
  if (!cwd_text || cwd_text->empty() || *cwd_text == ".") return Result::success(tools.root());
  workspace::SandboxResult resolved =
      resolve_agent_path(tools.permissions(), tools.root(), *cwd_text);
  if (!resolved) return Result::failure(refusal_to_rpc_error(resolved.refusal()));
  return Result::success(resolved.path());
}

bool approve_command(HostTools& tools, const std::string& command, const std::filesystem::path& cwd,
                     bool background) {
  PermissionOutcome outcome =
      request_permission_and_wait(tools.permissions(), kKindExecute,
                                  classify_command_risks(tools.root(), command, cwd, background));
  // Only these three outcomes let the command run; any other counts as a no, including one added
  // to the enum later.
  return outcome == PermissionOutcome::allow_once || outcome == PermissionOutcome::allow_session ||
         outcome == PermissionOutcome::allow_host;
}

// Fails only before the command has started: bad parameters, a refused directory, no approval or a
// failed spawn. Once it runs, the outcome is a success even for a non-zero exit code or a timeout,
// and the caller must read "exitCode" and "timedOut".
HostToolOutcome host_terminal_run(HostTools& tools, const json& params) {
  std::optional<std::string> command = json_string_field(params, "command");
  if (!command) return tool_failure(kErrorBadParams, "terminal/run requires a command");
  auto resolved_cwd = command_cwd(tools, params);
  if (!resolved_cwd) return tool_failure(resolved_cwd.error());
  const std::filesystem::path cwd = resolved_cwd.value();
  // One minute when not given, and held between one second and ten minutes: a request for 200 ms
  // gets 1000.
  std::uint64_t timeout_ms = std::clamp<std::uint64_t>(
      json_count_field(params, "timeoutMs").value_or(60000), 1000, 600000);
  if (!approve_command(tools, *command, cwd, false)) {
    return tool_failure(kErrorRefused, "the user did not approve running this command");
  }

  ShellCommand shell = shell_command_line(tools.host().shell_setting(), *command);
  base::SpawnOptions options;
  options.program = shell.program;
  options.args = shell.args;
  options.cwd = cwd;
  options.stdin_mode = base::Stdio::kNull;
  options.group = base::ProcessGroup::kNewGroup;
  std::string error;
  std::unique_ptr<base::ChildProcess> child = base::ChildProcess::spawn(options, &error);
  if (!child)
    return tool_failure(kErrorBadParams, "could not run `" + shell.program + "`: " + error);

  // Declared before the futures, so it is destroyed after them: a future from std::async waits for
  // its thread when destroyed, and the readers hold a reference to this flag.
  std::atomic<bool> stop{false};
  AgentHost& host = tools.host();
  const std::string& session = tools.session_id();
  // Both streams are read at once, since a command blocked on a full stderr pipe would never close
  // stdout. The host is therefore called from two threads, and the order between the two streams
  // is not kept.
  auto out = std::async(std::launch::async, read_command_stream, child->take_stdout(),
                        std::cref(session), "stdout", std::ref(host), std::cref(stop));
  auto err = std::async(std::launch::async, read_command_stream, child->take_stderr(),
                        std::cref(session), "stderr", std::ref(host), std::cref(stop));

  bool timed_out = false;
  std::optional<int> exit_code;
  // The pidfd turns readable when the shell exits. Polling it does not collect the exit status, so
  // wait() is still needed below.
  pollfd p{child->pidfd(), POLLIN, 0};
  // Counted from after the spawn, so the time the user takes to approve is not charged to the
  // command.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    // A poll that timed out or was interrupted goes round again, and the time left is worked out
    // afresh from the deadline.
    if (ready > 0) break;
  }
  if (timed_out) {
    child->kill();
    child->wait();
  } else {
    base::ExitStatus status = child->wait();
    // Follows the shell convention for a death by signal: signal 9 gives 137. After a timeout
    // exit_code stays empty and the reply carries null.
    exit_code = status.code ? *status.code : 128 + status.signal.value_or(0);
  }
  // Processes the command left behind may hold the pipes open: give them a short while, then end
  // the command's whole group so the answer never hangs on them.
  auto settle = Clock::now() + std::chrono::seconds(2);
  if (out.wait_until(settle) != std::future_status::ready ||
      err.wait_until(settle) != std::future_status::ready) {
    child->kill();
    if (out.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready ||
        err.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
      // The last resort for a pipe that is still open after the kill. A reader sees the flag when
      // its current poll returns, within 100 ms, so get() below can finish.
      stop = true;
    }
  }
  CapturedStream out_capture = out.get();
  CapturedStream err_capture = err.get();
  bool out_cut = false;
  bool err_cut = false;
  std::string stdout_text = stream_text(out_capture, &out_cut);
  std::string stderr_text = stream_text(err_capture, &err_cut);
  // Output before the timeout suggests a server that was up and running. A silent "sleep 600" gets
  // no hint, while a silent "npm run dev" gets one for its words.
  bool hint = timed_out && (!is_blank(out_capture.tail) || !is_blank(err_capture.tail) ||
                            looks_long_running(*command));
  return HostToolOutcome::success({{"exitCode", exit_code ? json(*exit_code) : json(nullptr)},
                                   {"stdout", stdout_text},
                                   {"stderr", stderr_text},
                                   {"truncated", out_cut || err_cut},
                                   {"timedOut", timed_out},
                                   {"shell", shell.program},
                                   {"hint", hint ? json(kLongRunningHint) : json(nullptr)}});
}

}  // namespace qor::agent
