/*
 * Runs a PHP debug session around one poll loop that watches the client, the listening socket, the
 * Xdebug connection, php's error pipe and, until Xdebug introduces itself, the php process. Client
 * requests become DBGp commands with a transaction number, and the response with that number later
 * runs the stored handler, which answers the client. A successful launch is answered only after
 * Xdebug's init message, and the script first runs on configurationDone. Unless the client's
 * stream ends or breaks, the session closes through finish, which ends php and tells the client.
 */
#include "qor/phpdebug/adapter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "qor/base/fd_io.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/process.h"
#include "qor/base/unique_fd.h"
#include "qor/dap/framing.h"
#include "qor/phpdebug/dbgp.h"
#include "values.h"

namespace qor::phpdebug {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using DbgpHandler = std::function<void(const XmlElement&)>;

// The one thread a PHP script has.
constexpr int kThreadId = 1;
// How long php may take to end on its own once Xdebug has let the script go, and how long the
// Xdebug check may run.
constexpr std::chrono::milliseconds kEndGrace{2000};
constexpr std::chrono::milliseconds kCheckLimit{10000};
// What the check's php exits with when Xdebug is not loaded.
constexpr int kNoXdebugExit = 3;

const char* const kNoXdebug =
    "php runs without the Xdebug extension: install php-xdebug to debug PHP scripts";

// A missing key and a value of another type both give an empty text, so callers need only one
// test. The arguments must be a JSON object.
std::string text_argument(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  return found != arguments.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Gives 0 for a missing key or a value that is not an integer, 12.0 included.
std::int64_t integer_argument(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  return found != arguments.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// Waits for `process` to end for at most `limit`: true when it has.
bool wait_for_exit(base::ChildProcess& process, std::chrono::milliseconds limit) {
  if (process.try_wait()) return true;
  // A pidfd becomes readable when its process ends, so poll can wait for that with a limit. A
  // limit of 0 turns this into a plain check.
  pollfd ended{process.pidfd(), POLLIN, 0};
  int waited = ::poll(&ended, 1, static_cast<int>(limit.count()));
  return waited > 0 && process.try_wait().has_value();
}

// The sentence an Xdebug error response carries, or nothing when the response is not one.
std::optional<std::string> dbgp_error(const XmlElement& response) {
  const XmlElement* error = response.child("error");
  if (error == nullptr) return std::nullopt;
  const XmlElement* message = error->child("message");
  std::string text = message != nullptr ? message->text : std::string();
  // An error with code 5 and no message text reads "Xdebug refused the command: error 5".
  if (text.empty()) text = "error " + error->attribute("code");
  return "Xdebug refused the command: " + text;
}

// "/w/a.php" gives "a.php"; a path without a slash comes back whole.
std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a variables request reads from: a context of a stack frame, or one property in it.
struct VariablesSource {
  // The stack level counted from 0, one less than the frame id the client uses.
  int depth = 0;
  int context = 0;
  std::string fullname;  // empty for the whole context
};

// The session moves one way: launched_ when a launch is taken, connected_ at Xdebug's init,
// started_ at configurationDone, then finished_ and done_. After the start, running_ is true while
// the script executes and false at a stop; stepping and inspection are refused while it is true.
// Handlers capture this and are kept in pending_, a member, so they do not outlive the adapter.
class PhpAdapter {
 public:
  PhpAdapter(int in_fd, int out_fd, PhpAdapterOptions options)
      : in_fd_(in_fd), out_fd_(out_fd), options_(std::move(options)) {}

  int run() {
    while (!done_) {
      // Built anew each round because the descriptors come and go: the listener closes once Xdebug
      // connects, and the error pipe closes at its end.
      std::vector<pollfd> fds;
      fds.push_back({in_fd_, POLLIN, 0});
      if (listener_) fds.push_back({listener_.get(), POLLIN, 0});
      if (connection_) fds.push_back({connection_.get(), POLLIN, 0});
      if (php_errors_) fds.push_back({php_errors_.get(), POLLIN, 0});
      // php ending before Xdebug connected ends the launch; later its connection tells.
      if (php_ && !connected_) fds.push_back({php_->pidfd(), POLLIN, 0});
      // -1 waits without limit. A deadline exists only from php's start to Xdebug's init message.
      int timeout = -1;
      if (connect_deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*connect_deadline_ -
                                                                          Clock::now());
        // A deadline already past must give 0, since a negative timeout would make poll wait
        // without limit.
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        finish("the adapter could not wait for its inputs: " + base::os_error_text(errno));
        break;
      }
      // The time left was rounded down to whole milliseconds, so poll can wake just before the
      // deadline. The clock is asked again, and if time is left the loop goes round once more.
      if (ready == 0 && connect_deadline_ && Clock::now() >= *connect_deadline_) {
        finish("Xdebug did not connect within " +
               std::to_string(options_.connect_limit.count() / 1000) +
               " seconds, so php was ended");
        continue;
      }
      for (const pollfd& fd : fds) {
        // An earlier entry's handler may have ended the session, after which the remaining entries
        // must not be served.
        if (done_) break;
        // A closed pipe or socket can report POLLHUP without POLLIN; its reader has to run then
        // too, because that is where the end is noticed.
        if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        if (fd.fd == in_fd_) {
          read_client();
        } else if (listener_ && fd.fd == listener_.get()) {
          accept_connection();
        } else if (connection_ && fd.fd == connection_.get()) {
          read_connection();
        } else if (php_errors_ && fd.fd == php_errors_.get()) {
          read_php_errors();
        } else if (php_ && fd.fd == php_->pidfd() && !connected_) {
          finish("php ended before Xdebug connected");
        }
      }
    }
    // After finish there is no php left and this does nothing. It serves the exits that set done_
    // directly, when the client is gone or its stream is broken.
    end_php(std::chrono::milliseconds(0));
    return exit_code_;
  }

 private:
  // ---- the client side ----

  void read_client() {
    char buffer[8192];
    ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      // The client is gone: nobody is left to tell, php goes with it.
      client_gone_ = true;
      done_ = true;
      return;
    }
    // One read can carry several requests or part of one. done_ is tested for each, because more
    // requests may follow a disconnect in the same bytes.
    bool ok = client_frames_.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                                  [this](std::string&& body) {
                                    if (done_) return;
                                    // With exceptions turned off, broken JSON gives a discarded
                                    // value. That is not an object, so the message is dropped and
                                    // the session goes on.
                                    Json request = Json::parse(body, nullptr, false);
                                    if (request.is_object()) on_request(request);
                                  });
    // Once the framing is broken the start of the next message cannot be found, so the session
    // ends with exit code 1; a plain end of input leaves it at 0.
    if (!ok) {
      client_gone_ = true;
      exit_code_ = 1;
      done_ = true;
    }
  }

  // The one way out to the client. Numbering here keeps seq in the order of writing, for responses
  // and events alike.
  void write_message(Json message) {
    // Ending php after the client has left still drains its error pipe through output; those
    // events are dropped here.
    if (client_gone_) return;
    message["seq"] = next_seq_++;
    if (base::write_all(out_fd_, dap::dap_frame(base::json_compact(message)))) {
      client_gone_ = true;
      done_ = true;
    }
  }

  void respond(const Json& request, Json body = Json::object()) {
    write_message({{"type", "response"},
                   {"request_seq", request.value("seq", 0)},
                   {"command", request.value("command", "")},
                   {"success", true},
                   {"body", std::move(body)}});
  }

  void refuse(const Json& request, const std::string& message) {
    write_message({{"type", "response"},
                   {"request_seq", request.value("seq", 0)},
                   {"command", request.value("command", "")},
                   {"success", false},
                   {"message", message}});
  }

  void event(const std::string& name, Json body = Json::object()) {
    write_message({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
  }

  void output(const std::string& category, const std::string& text) {
    if (!text.empty()) event("output", {{"category", category}, {"output", text}});
  }

  void on_request(const Json& request) {
    std::string command = request.value("command", "");
    Json arguments = request.value("arguments", Json::object());
    // The request handlers look keys up with find, so arguments of any other kind are replaced by
    // an empty object.
    if (!arguments.is_object()) arguments = Json::object();
    if (command == "initialize") {
      respond(request, {{"supportsConfigurationDoneRequest", true},
                        {"supportsTerminateRequest", true},
                        {"supportsEvaluateForHovers", false},
                        {"supportsSetVariable", false}});
    } else if (command == "launch") {
      launch(request, arguments);
    } else if (command == "configurationDone") {
      respond(request);
      // started_ keeps a repeated configurationDone from resuming the script again. With
      // stopOnEntry the first command is step_into, so the script halts at its first statement and
      // the stop is reported as entry.
      if (connected_ && !started_) {
        started_ = true;
        resume(stop_on_entry_ ? "step_into" : "run", stop_on_entry_ ? "entry" : "breakpoint");
      }
    } else if (command == "setBreakpoints") {
      set_breakpoints(request, arguments);
    } else if (command == "setExceptionBreakpoints") {
      // The filters are not read: on_init already sets a breakpoint for all exceptions.
      respond(request);
    } else if (command == "threads") {
      respond(request, {{"threads", Json::array({{{"id", kThreadId}, {"name", "PHP"}}})}});
    } else if (command == "continue" || command == "next" || command == "stepIn" ||
               command == "stepOut") {
      step(request, command);
    } else if (command == "pause") {
      // Xdebug reads its connection only while the script is stopped.
      if (running_) {
        refuse(request,
               "Xdebug cannot pause a running PHP script: set a breakpoint where it should stop");
      } else {
        respond(request);
      }
    } else if (command == "stackTrace") {
      stack_trace(request, arguments);
    } else if (command == "scopes") {
      scopes(request, arguments);
    } else if (command == "variables") {
      variables(request, arguments);
    } else if (command == "disconnect" || command == "terminate") {
      respond(request);
      // The answer has to go out first, because finish sends the closing events and stops the
      // loop. Without let_run php gets no time to end on its own.
      finish(std::nullopt, /*let_run=*/false);
    } else {
      refuse(request, "the PHP debug adapter does not support " + command);
    }
  }

  // ---- launch ----

  // Nothing when php loads Xdebug, else why the launch cannot go on.
  std::optional<std::string> check_xdebug() {
    base::SpawnOptions check;
    check.program = options_.php;
    // Mode off keeps this short php from opening a debug connection itself. Its exit code is the
    // answer: 0 for loaded, 3 for not loaded, and anything else means php itself failed.
    check.args = {"-dxdebug.mode=off", "-r",
                  "exit(extension_loaded('xdebug') ? 0 : " + std::to_string(kNoXdebugExit) + ");"};
    check.stdin_mode = base::Stdio::kNull;
    check.stdout_mode = base::Stdio::kNull;
    check.stderr_mode = base::Stdio::kNull;
    std::string error;
    auto process = base::ChildProcess::spawn(check, &error);
    if (!process) return "failed to start php: " + error;
    // This waits inside the poll loop, so client requests stay unread meanwhile, for up to 10
    // seconds.
    if (!wait_for_exit(*process, kCheckLimit)) return "php did not answer whether it loads Xdebug";
    auto status = process->try_wait();
    if (status && status->code == kNoXdebugExit) return std::string(kNoXdebug);
    if (!status || !status->success()) {
      return "php failed to start (" + (status ? status->describe() : std::string("?")) + ")";
    }
    return std::nullopt;
  }

  // A socket on 127.0.0.1 with a port of the system's choice: the port, or nothing.
  std::optional<int> listen_on_loopback() {
    base::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below reads the choice back, because php needs it
    // on its command line.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_fd.get(), 1) != 0 ||
        ::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return std::nullopt;
    }
    listener_ = std::move(socket_fd);
    return ntohs(address.sin_port);
  }

  void launch(const Json& request, const Json& arguments) {
    if (launched_) {
      refuse(request, "the PHP debug adapter runs one script per session");
      return;
    }
    launched_ = true;
    std::string program = text_argument(arguments, "program");
    if (program.empty()) {
      refuse(request, "the launch names no PHP script to run");
      // The request has been refused already and launch_request_ is still null, so finish does not
      // answer it again and only sends terminated.
      finish(std::nullopt);
      return;
    }
    stop_on_entry_ = arguments.value("stopOnEntry", false) == true;
    if (auto refused = check_xdebug()) {
      refuse(request, *refused);
      finish(std::nullopt);
      return;
    }
    // Listening has to start before php does, so that Xdebug finds an open port however early it
    // connects.
    std::optional<int> port = listen_on_loopback();
    if (!port) {
      refuse(request, "could not listen for Xdebug on 127.0.0.1: " + base::os_error_text(errno));
      finish(std::nullopt);
      return;
    }
    base::SpawnOptions php;
    php.program = options_.php;
    // The -d settings must stand before the script's path, because php hands what follows the path
    // to the script. Port 40001 gives "-dxdebug.client_port=40001".
    php.args = {"-dxdebug.mode=debug", "-dxdebug.start_with_request=yes",
                "-dxdebug.client_host=127.0.0.1", "-dxdebug.client_port=" + std::to_string(*port),
                program};
    if (auto list = arguments.find("args"); list != arguments.end() && list->is_array()) {
      for (const Json& arg : *list) {
        // Entries that are not text are left out and the later ones move up.
        if (arg.is_string()) php.args.push_back(arg.get<std::string>());
      }
    }
    php.cwd = text_argument(arguments, "cwd");
    // The script's output reaches the client through Xdebug's copy of it; php's own copy would
    // otherwise have to be read or it would block once the pipe is full.
    php.stdin_mode = base::Stdio::kNull;
    php.stdout_mode = base::Stdio::kNull;
    php.stderr_mode = base::Stdio::kPipe;
    std::string error;
    php_ = base::ChildProcess::spawn(php, &error);
    if (!php_) {
      refuse(request, "failed to start php: " + error);
      finish(std::nullopt);
      return;
    }
    php_errors_ = php_->take_stderr();
    // The answer is held back until on_init or finish gives it. A stored request also tells finish
    // that the launch is still open.
    launch_request_ = request;
    connect_deadline_ = Clock::now() + options_.connect_limit;
  }

  // ---- the Xdebug side ----

  void accept_connection() {
    base::UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept leaves the listener in place, so another attempt can succeed until the
    // deadline.
    if (!accepted) return;
    connection_ = std::move(accepted);
    // One script, one connection.
    listener_.reset();
  }

  void read_connection() {
    char buffer[65536];
    ssize_t n = ::recv(connection_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      connection_.reset();
      // The same closed connection means three things: before init the launch has failed, after
      // the script's end it is the expected finish, and in between it is an error that ends php.
      if (!connected_) {
        finish("Xdebug closed its connection before it introduced itself");
      } else if (script_ending_) {
        finish(std::nullopt);
      } else {
        finish("the connection to Xdebug was lost, so php was ended");
      }
      return;
    }
    std::vector<std::string> messages;
    bool ok = dbgp_frames_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), messages);
    // Messages cut out before a broken frame are still handled; the break is reported after them.
    // Each may end the session, hence the test of done_ inside the loop.
    for (const std::string& text : messages) {
      if (done_) return;
      auto message = dbgp_parse_xml(text);
      if (!message) {
        finish(message.error() + ", so the debug session was ended");
        return;
      }
      on_dbgp_message(message.value());
    }
    if (!ok && !done_) finish(dbgp_frames_.error() + ", so the debug session was ended");
  }

  // Sends one command and stores what to do with its response. An empty handler suits commands
  // whose answer changes nothing. The handler runs in a later round of the loop, so it must own
  // what it uses.
  void send_dbgp(const std::string& name, const std::string& args, DbgpHandler handler,
                 std::optional<std::string_view> data = std::nullopt) {
    if (!connection_) return;
    int transaction = next_transaction_++;
    pending_[transaction] = std::move(handler);
    // A failed write only drops the handler. Ending the session is left to read_connection, which
    // sees the connection close.
    if (auto failed =
            base::write_all(connection_.get(), dbgp_command(name, transaction, args, data))) {
      pending_.erase(transaction);
    }
  }

  void on_dbgp_message(const XmlElement& message) {
    if (message.name == "init") {
      on_init(message);
    } else if (message.name == "stream") {
      output(message.attribute("type") == "stderr" ? "stderr" : "stdout",
             dbgp_element_text(message));
    } else if (message.name == "response") {
      int transaction = std::atoi(message.attribute("transaction_id").c_str());
      auto found = pending_.find(transaction);
      // A response with an unknown or missing number has nobody waiting for it and is ignored.
      if (found == pending_.end()) return;
      // Taken out of the map before it runs, because a handler may send further commands, which
      // add to pending_, or end the session.
      DbgpHandler handler = std::move(found->second);
      pending_.erase(found);
      if (handler) handler(message);
    }
  }

  void on_init(const XmlElement&) {
    // The setup and the launch answer belong to the first init message only.
    if (connected_) return;
    connected_ = true;
    connect_deadline_.reset();
    // A depth of 1 keeps answers small: deeper levels are left out and fetched by variables when
    // the client opens a value.
    send_dbgp("feature_set", "-n max_depth -v 1", {});
    send_dbgp("feature_set", "-n max_children -v 100", {});
    send_dbgp("feature_set", "-n max_data -v 65536", {});
    // 1 asks for a copy of the script's output. php's own standard output goes nowhere, so these
    // stream messages are where the client gets it from.
    send_dbgp("stdout", "-c 1", {});
    // Every uncaught exception and every error stops the script where it happened.
    send_dbgp("breakpoint_set", "-t exception -x *", {});
    // Initialized goes before the launch answer: the client sends its breakpoints and
    // configurationDone once it has seen it.
    event("initialized");
    respond(launch_request_);
    // Null marks the launch as answered, so a later finish sends the closing events instead of
    // refusing it.
    launch_request_ = nullptr;
  }

  void step(const Json& request, const std::string& command) {
    if (!connected_ || !started_) {
      refuse(request, "the script has not started yet");
      return;
    }
    if (running_) {
      refuse(request, "the script is running");
      return;
    }
    // Answered before the script resumes, so that the client gets the answer ahead of the stopped
    // event the command leads to.
    respond(request, command == "continue" ? Json{{"allThreadsContinued", true}} : Json::object());
    if (command == "continue") resume("run", "breakpoint");
    if (command == "next") resume("step_over", "step");
    if (command == "stepIn") resume("step_into", "step");
    if (command == "stepOut") resume("step_out", "step");
  }

  // Xdebug answers a run or step command when the script halts again or ends, so the response to
  // this command is the next stop. The reason travels along in the handler.
  void resume(const std::string& command, std::string reason) {
    running_ = true;
    // References name the values of one stop.
    sources_.clear();
    send_dbgp(command, "", [this, reason = std::move(reason)](const XmlElement& response) {
      on_stop(response, reason);
    });
  }

  void on_stop(const XmlElement& response, const std::string& reason) {
    running_ = false;
    if (auto error = dbgp_error(response)) {
      finish(*error);
      return;
    }
    const std::string& status = response.attribute("status");
    if (status == "break") {
      Json body = {{"reason", reason}, {"threadId", kThreadId}, {"allThreadsStopped", true}};
      const XmlElement* message = response.child("message");
      // An exception can interrupt any command, so it replaces the reason passed in. An exception
      // attribute of Warning with the text "x" is shown as "Warning: x", in the event and as error
      // output.
      if (message != nullptr && message->has("exception")) {
        std::string text = message->attribute("exception") + ": " + message->text;
        body["reason"] = "exception";
        body["description"] = text;
        body["text"] = text;
        output("stderr", text + "\n");
      }
      event("stopped", std::move(body));
    } else if (status == "stopping") {
      // The script has run to its end: letting Xdebug go lets php end, which closes the
      // connection.
      script_ending_ = true;
      send_dbgp("run", "", {});
    } else if (status == "stopped") {
      script_ending_ = true;
    }
  }

  // ---- inspection ----

  bool refuse_unless_stopped(const Json& request) {
    // True means the refusal has been sent, and the caller must return without answering again.
    if (!connected_ || !started_ || running_) {
      refuse(request, "the script is not stopped");
      return true;
    }
    return false;
  }

  void set_breakpoints(const Json& request, const Json& arguments) {
    std::string path;
    if (auto source = arguments.find("source"); source != arguments.end() && source->is_object()) {
      path = text_argument(*source, "path");
    }
    std::vector<Json> wanted;
    if (auto list = arguments.find("breakpoints"); list != arguments.end() && list->is_array()) {
      for (const Json& breakpoint : *list) {
        if (breakpoint.is_object()) wanted.push_back(breakpoint);
      }
    }
    // Without a connection, or while the script runs, Xdebug cannot be asked, so each line is
    // answered at once as unverified. Between init and configurationDone the connection is there
    // and nothing runs, which is when a client's first breakpoints reach Xdebug.
    if (!connected_ || running_ || path.empty()) {
      Json unverified = Json::array();
      for (const Json& breakpoint : wanted) {
        unverified.push_back({{"verified", false}, {"line", integer_argument(breakpoint, "line")}});
      }
      respond(request, {{"breakpoints", std::move(unverified)}});
      return;
    }
    // The file's earlier breakpoints go first; the new ones are answered together.
    for (const std::string& id : breakpoints_[path]) {
      send_dbgp("breakpoint_remove", "-d " + id, {});
    }
    breakpoints_[path].clear();
    // Shared by the handlers of all new breakpoints. The count starts at the full number before
    // anything is sent: with three breakpoints it goes 3, 2, 1, 0, and the handler that reaches 0
    // answers the client.
    auto results = std::make_shared<Json>(Json::array());
    auto left = std::make_shared<std::size_t>(wanted.size());
    if (wanted.empty()) {
      respond(request, {{"breakpoints", Json::array()}});
      return;
    }
    for (const Json& breakpoint : wanted) {
      std::int64_t line = integer_argument(breakpoint, "line");
      std::string condition = text_argument(breakpoint, "condition");
      std::string args = "-t " + std::string(condition.empty() ? "line" : "conditional") + " -f " +
                         dbgp_quote(dbgp_file_uri(path)) + " -n " + std::to_string(line);
      std::size_t index = results->size();
      // The place is reserved now and filled in by index later, so the answer keeps the order of
      // the request whatever order the responses come in.
      results->push_back({{"verified", false}, {"line", line}});
      auto done = [this, request, results, left, index, path](const XmlElement& response) {
        bool verified = !dbgp_error(response) && response.has("id");
        (*results)[index]["verified"] = verified;
        if (verified) {
          (*results)[index]["id"] = std::atoll(response.attribute("id").c_str());
          // Kept so that the next request for this file can remove the breakpoint.
          breakpoints_[path].push_back(response.attribute("id"));
        }
        if (--*left == 0) respond(request, {{"breakpoints", std::move(*results)}});
      };
      if (condition.empty()) {
        send_dbgp("breakpoint_set", args, done);
      } else {
        // The condition goes as command data, which is base64-encoded, so its quotes and spaces
        // need no escaping.
        send_dbgp("breakpoint_set", args, done, condition);
      }
    }
  }

  void stack_trace(const Json& request, const Json&) {
    if (refuse_unless_stopped(request)) return;
    // The request is captured by value because the response is handled in a later round of the
    // loop, when the caller's object is gone.
    send_dbgp("stack_get", "", [this, request](const XmlElement& response) {
      if (auto error = dbgp_error(response)) return refuse(request, *error);
      Json frames = Json::array();
      for (const XmlElement& stack : response.children) {
        if (stack.name != "stack") continue;
        int level = std::atoi(stack.attribute("level").c_str());
        std::string path = dbgp_path_of_uri(stack.attribute("filename"));
        // Level 0 becomes id 1, and scopes takes the 1 off again. Only the line is read from
        // Xdebug's answer, so the column is fixed at 1.
        frames.push_back({{"id", level + 1},
                          {"name", stack.attribute("where")},
                          {"source", {{"name", base_name(path)}, {"path", path}}},
                          {"line", std::atoi(stack.attribute("lineno").c_str())},
                          {"column", 1}});
      }
      std::size_t total = frames.size();
      respond(request, {{"stackFrames", std::move(frames)}, {"totalFrames", total}});
    });
  }

  // References count from 1 because 0 tells the client that a value has nothing to open. The
  // counter is not reset on resume, so an old reference cannot come to mean a new value.
  int remember(VariablesSource source) {
    int reference = next_reference_++;
    sources_[reference] = std::move(source);
    return reference;
  }

  void scopes(const Json& request, const Json& arguments) {
    if (refuse_unless_stopped(request)) return;
    // Frame ids are stack levels counted from 1.
    int depth =
        static_cast<int>(std::max<std::int64_t>(0, integer_argument(arguments, "frameId") - 1));
    // Frame id 3 asks for depth 2. A missing id reads as 0 and is raised to depth 0.
    send_dbgp("context_names", "-d " + std::to_string(depth),
              [this, request, depth](const XmlElement& response) {
                if (auto error = dbgp_error(response)) return refuse(request, *error);
                Json scopes = Json::array();
                for (const XmlElement& context : response.children) {
                  if (context.name != "context") continue;
                  int id = std::atoi(context.attribute("id").c_str());
                  scopes.push_back({{"name", context.attribute("name")},
                                    {"variablesReference", remember({depth, id, {}})},
                                    {"expensive", id != 0}});
                }
                respond(request, {{"scopes", std::move(scopes)}});
              });
  }

  void variables(const Json& request, const Json& arguments) {
    if (refuse_unless_stopped(request)) return;
    auto found = sources_.find(static_cast<int>(integer_argument(arguments, "variablesReference")));
    // A reference from before the last resume is no longer in the map and gets an empty list
    // instead of an error.
    if (found == sources_.end()) {
      respond(request, {{"variables", Json::array()}});
      return;
    }
    // Copied because the handler runs later and itself adds to sources_ through remember.
    VariablesSource source = found->second;
    std::string args =
        "-d " + std::to_string(source.depth) + " -c " + std::to_string(source.context);
    bool whole_context = source.fullname.empty();
    if (!whole_context) args += " -n " + dbgp_quote(source.fullname);
    send_dbgp(
        whole_context ? "context_get" : "property_get", args,
        [this, request, source, whole_context](const XmlElement& response) {
          if (auto error = dbgp_error(response)) return refuse(request, *error);
          // A context_get response holds the variables directly, while property_get wraps them in
          // the one property that was asked for, so its children are the list.
          const XmlElement* holder = &response;
          if (!whole_context) {
            holder = response.child("property");
            if (holder == nullptr) return respond(request, {{"variables", Json::array()}});
          }
          Json list = Json::array();
          for (const XmlElement& property : holder->children) {
            if (property.name != "property") continue;
            int reference = 0;
            // A value with children gets a reference of its own. Opening it comes back here with
            // its full name and leads to a property_get; 0 marks a plain value.
            if (property_has_children(property)) {
              reference = remember({source.depth, source.context, property.attribute("fullname")});
            }
            list.push_back({{"name", property.attribute("name")},
                            {"value", property_display_value(property)},
                            {"type", property_type(property)},
                            {"evaluateName", property.attribute("fullname")},
                            {"variablesReference", reference}});
          }
          respond(request, {{"variables", std::move(list)}});
        });
  }

  // ---- the end ----

  void read_php_errors() {
    char buffer[8192];
    ssize_t n = ::read(php_errors_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    // Closing the pipe at its end takes it out of the poll list, where it would wake the loop
    // again and again, and it also ends the draining loop in end_php.
    if (n <= 0) {
      php_errors_.reset();
      return;
    }
    output("stderr", std::string(buffer, static_cast<std::size_t>(n)));
  }

  // Ends php: after `grace` for it to end on its own, its whole group is killed. Gives its exit
  // code when it exited.
  std::optional<int> end_php(std::chrono::milliseconds grace) {
    if (!php_) return std::nullopt;
    // A grace of 0 kills php at once unless it has already ended. The wait after the kill makes
    // sure that a status is there for try_wait below.
    if (!wait_for_exit(*php_, grace)) {
      (void)php_->kill();
      php_->wait();
    }
    auto status = php_->try_wait();
    // What it wrote on its way out.
    while (php_errors_) read_php_errors();
    php_.reset();
    return status ? status->code : std::nullopt;
  }

  // The end of the session: `error` says why when it was not the script's own end. php ends
  // (at once unless `let_run`), the client hears exited and terminated, and the loop stops.
  void finish(std::optional<std::string> error, bool let_run = true) {
    // Ending can be asked for more than once; the first reason stands and the closing events go
    // out one time.
    if (finished_) return;
    finished_ = true;
    connect_deadline_.reset();
    listener_.reset();
    connection_.reset();
    // The launch is still unanswered, so the client gets a refusal with the reason in place of the
    // exited and terminated events. php is ended first.
    if (!launch_request_.is_null()) {
      end_php(std::chrono::milliseconds(0));
      refuse(launch_request_, error.value_or("php ended before Xdebug connected"));
      launch_request_ = nullptr;
      done_ = true;
      return;
    }
    if (error) output("stderr", *error + "\n");
    // Only the script's own end earns the 2 seconds of grace; an error or a disconnect ends php at
    // once.
    std::optional<int> code = end_php(let_run && !error ? kEndGrace : std::chrono::milliseconds(0));
    // A php ended by a signal has no exit code and is reported as 1. Before configurationDone the
    // script has not run, so there is no exit to report.
    if (started_) event("exited", {{"exitCode", code.value_or(1)}});
    event("terminated");
    done_ = true;
  }

  // Both descriptors belong to the caller and are not closed here.
  int in_fd_;
  int out_fd_;
  PhpAdapterOptions options_;
  dap::DapFrameDecoder client_frames_;
  std::int64_t next_seq_ = 1;
  // This one silences writing, done_ stops the loop, and finished_ records that finish has run. A
  // lost client sets the first two without the third.
  bool client_gone_ = false;
  bool done_ = false;
  bool finished_ = false;
  int exit_code_ = 0;

  bool launched_ = false;
  bool stop_on_entry_ = false;
  // Null except between php's start and the answer to the launch.
  Json launch_request_;
  std::optional<Clock::time_point> connect_deadline_;
  std::unique_ptr<base::ChildProcess> php_;
  base::UniqueFd php_errors_;
  base::UniqueFd listener_;
  base::UniqueFd connection_;

  DbgpDecoder dbgp_frames_;
  // Handlers waiting for a response, by transaction number.
  std::map<int, DbgpHandler> pending_;
  int next_transaction_ = 1;
  bool connected_ = false;
  bool started_ = false;
  bool running_ = false;
  bool script_ending_ = false;
  // The ids Xdebug gave, by the path the client uses for the file.
  std::map<std::string, std::vector<std::string>> breakpoints_;
  // What each variables reference stands for during the current stop; emptied on resume.
  std::map<int, VariablesSource> sources_;
  int next_reference_ = 1;
};

}  // namespace

// The adapter copies the options and lives until run returns, so the whole session takes place
// inside this call.
int php_adapter_run(int in_fd, int out_fd, const PhpAdapterOptions& options) {
  return PhpAdapter(in_fd, out_fd, options).run();
}

}  // namespace qor::phpdebug
