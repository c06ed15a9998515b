// The protocol link: the reader of standard input, the writer of standard output, host calls,
// the session updates and the main loop.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "internal.h"
#include "qor/base/fd_io.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/base/process.h"
#include "qor/base/utf8.h"
#include "qor/osprine_adapter/adapter.h"

namespace qor::osprine_adapter {

namespace {

// Speaks JSON-RPC with the host, one message to a line, over standard input and output; log text
// goes to standard error so it cannot mix with the protocol. A detached reader thread parses each
// line and then sets the cancel flag, queues a request for the main loop, or hands a reply to the
// call_host that waits for it. The main loop takes requests one at a time, and a prompt running
// there may block in call_host until the reader delivers. At the end of input the reader closes
// the link and then the queue, which releases waiting calls and lets the loop finish.
void log_line(std::string_view text) {
  std::string line = "[osprine-adapter] ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A member that is present but null counts as absent, like an optional member.
std::optional<Json> present(Json value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace

// Reads the object member by member in one pass and turns the reader's JsonError into a failed
// outcome, so malformed input does not throw into the reader thread.
base::Outcome<Incoming> parse_incoming(std::string_view line) {
  try {
    base::JsonTextReader in(line);
    // The failure text is logged by route_line, so string contents from the message must stay out
    // of it; AdapterWire.IncomingLinesAndHostErrors checks this with an unfinished string.
    in.set_elide_strings(true);
    if (in.peek() != base::JsonKind::object) {
      return base::Outcome<Incoming>::failure("expected a message object at line 1 column 1");
    }
    in.begin_object();
    Incoming message;
    std::set<std::string> seen;
    while (auto key = in.next_key()) {
      std::string name(*key);
      // Every other member, `jsonrpc` among them, is ignored whatever its value.
      bool known = name == "id" || name == "method" || name == "params" || name == "result" ||
                   name == "error";
      // A repeated known member is refused rather than letting the last one win: {"id":1,"id":2}
      // fails, while two `jsonrpc` members pass.
      if (known && !seen.insert(name).second) in.fail("duplicate member");
      if (!known) {
        in.skip();
      } else if (name == "method") {
        // Unlike `id` and `error`, a null method is not taken as absent; it fails the line.
        if (in.peek() != base::JsonKind::string) in.fail("method must be a string");
        message.method = in.read_string();
      } else if (name == "id") {
        // A null id becomes no id, so such a request is handled like a notification and gets no
        // reply.
        message.id = present(in.read_any());
      } else if (name == "params") {
        message.params = in.read_any();
      } else if (name == "result") {
        message.result = in.read_any();
      } else {
        // With null read as absent, a reply that carries both a result and "error":null counts as
        // a success.
        message.error = present(in.read_any());
      }
    }
    in.finish();
    return base::Outcome<Incoming>::success(std::move(message));
  } catch (const base::JsonError& error) {
    return base::Outcome<Incoming>::failure(error.what());
  }
}

// Builds the text from the string `message`, or a stock sentence if there is none, and adds an
// integer code: {"code":3} gives "the host refused the call (code 3)", while a code of 1.5 is left
// out.
std::string host_error_text(const Json& error) {
  if (!error.is_object()) return "the host refused the call";
  const std::string* message = string_member(error, "message");
  std::string text = message ? *message : "the host refused the call";
  auto code = error.find("code");
  if (code != error.end() && (code->is_number_integer())) {
    // A larger unsigned code would turn negative in the conversion to int64 below, so the text
    // goes out without it.
    if (code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX) return text;
    text += " (code " + std::to_string(code->get<std::int64_t>()) + ")";
  }
  return text;
}

// Appends just the parts that are given, so the caller's choice decides the kind of message:
// method and params without an id is a notification, and id 3 with an empty result gives
// {"jsonrpc":"2.0","id":3,"result":{}}. The closing line feed is what separates messages.
std::string encode_message(const std::optional<Json>& id, std::optional<std::string_view> method,
                           const Json* params, const Json* result, const Json* error) {
  std::string line = R"({"jsonrpc":"2.0")";
  if (id) line += ",\"id\":" + base::json_compact(*id);
  if (method) {
    line += ",\"method\":";
    base::append_json_string(line, *method);
  }
  if (params) line += ",\"params\":" + base::json_compact(*params);
  if (result) line += ",\"result\":" + base::json_compact(*result);
  if (error) line += ",\"error\":" + base::json_compact(*error);
  line += "}\n";
  return line;
}

void HostLink::write_line(std::string_view line) {
  // The reader thread answers a cancel while other threads send updates or calls; holding the lock
  // for the whole write keeps their lines from mixing.
  std::lock_guard lock(output_mutex_);
  // A failed write goes unreported: standard output is the only way to the host.
  base::write_all(STDOUT_FILENO, line);
}

namespace {
// Serialises, or logs why it cannot; the message is then not written.
template <class F>
std::optional<std::string> encoded(F&& build) {
  // Also runs on the UpdateForwarder thread, where an exception that escaped would terminate the
  // process.
  try {
    return build();
  } catch (const std::exception& error) {
    log_line(std::string("could not encode a message: ") + error.what());
    return std::nullopt;
  }
}
}  // namespace

void HostLink::notify(std::string_view method, const Json& params) {
  if (auto line = encoded([&] { return encode_message({}, method, &params, nullptr, nullptr); })) {
    write_line(*line);
  }
}

// An update that cannot be encoded is left out and the ones after it still go, in their order.
void HostLink::notify_each(std::string_view method, const std::deque<Json>& params) {
  // Written in pieces of about a pipe's capacity: a long backlog then needs neither one huge
  // buffer nor a write per line.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string lines;
  for (const Json& one : params) {
    if (auto line = encoded([&] { return encode_message({}, method, &one, nullptr, nullptr); })) {
      lines += *line;
    }
    // Tested after a line is added, so a piece holds whole lines and may pass 64 KiB by part of
    // its last one.
    if (lines.size() >= kPiece) {
      write_line(lines);
      lines.clear();
    }
  }
  if (!lines.empty()) write_line(lines);
}

void HostLink::respond(const std::optional<Json>& id, const Json& result) {
  // A request without an id is a notification, which JSON-RPC leaves unanswered.
  if (!id) return;
  if (auto line = encoded([&] { return encode_message(id, {}, nullptr, &result, nullptr); })) {
    write_line(*line);
  }
}

void HostLink::respond_error(const std::optional<Json>& id, std::int64_t code,
                             std::string_view message) {
  if (!id) return;
  Json error = {{"code", code}, {"message", std::string(message)}};
  if (auto line = encoded([&] { return encode_message(id, {}, nullptr, nullptr, &error); })) {
    write_line(*line);
  }
}

// Sends a request and blocks until the reply with the same id arrives or the link closes. It must
// not run on the reader thread, because that thread is the one that delivers the reply. Calls from
// several threads may overlap, as each waits on its own slot.
base::Outcome<Json> HostLink::call_host(std::string_view method, const Json& params) {
  std::uint64_t id = next_id_.fetch_add(1);
  std::string key = std::to_string(id);
  auto slot = std::make_shared<Slot>();
  std::string closed_text = std::string(method) + ": the host closed the connection";
  {
    // The test of closed_ and the insertion share one lock with close(): a call either sees the
    // link closed or has its slot found by close(). The slot goes in before the line is written,
    // so even an immediate reply finds it.
    std::lock_guard lock(table_mutex_);
    if (closed_) return base::Outcome<Json>::failure(closed_text);
    pending_[key] = slot;
  }
  Json id_json = id;
  auto line = encoded([&] { return encode_message(id_json, method, &params, nullptr, nullptr); });
  if (line) write_line(*line);
  std::unique_lock lock(slot->mutex);
  // The condition covers a reply that came before the wait began as well as a spurious wake-up.
  slot->ready.wait(lock, [&] { return slot->reply.has_value(); });
  // An empty error is the mark close() leaves; the caller gets a text that names the method
  // instead.
  if (!slot->reply->ok() && slot->reply->error().empty())
    return base::Outcome<Json>::failure(closed_text);
  return std::move(*slot->reply);
}

// The reply is set under the slot's mutex, so a waiter cannot miss it between testing the
// condition and going to sleep. Notifying after the unlock spares the woken thread a wait for that
// mutex.
void HostLink::settle(const std::shared_ptr<Slot>& slot, base::Outcome<Json> reply) {
  {
    std::lock_guard lock(slot->mutex);
    slot->reply = std::move(reply);
  }
  slot->ready.notify_all();
}

// The first reply settles the call and removes it, so a duplicate or a reply to an unknown id is
// dropped. The table lock is taken before the slot's; call_host releases the first before it takes
// the second, so the two cannot deadlock.
void HostLink::deliver(const std::string& key, base::Outcome<Json> reply) {
  std::lock_guard lock(table_mutex_);
  auto found = pending_.find(key);
  if (found == pending_.end()) return;
  settle(found->second, std::move(reply));
  pending_.erase(found);
}

// Marks the link closed and fails the waiting calls in one step. Calling it again finds an empty
// table and changes nothing.
void HostLink::close() {
  std::lock_guard lock(table_mutex_);
  closed_ = true;
  for (auto& [key, slot] : pending_) settle(slot, base::Outcome<Json>::failure(""));
  pending_.clear();
}

// ---- updates ----

Json message_delta_update(std::string_view text) {
  return Json{{"type", "agent_message_delta"}, {"text", std::string(text)}};
}

Json thought_update(std::string_view text) {
  return Json{{"type", "agent_thought_delta"}, {"text", std::string(text)}};
}

Json session_update_params(const std::string& session_id, Json update) {
  return Json{{"sessionId", session_id}, {"update", std::move(update)}};
}

void send_update(AdapterSession& session, Json update) {
  session.link->notify("session/update",
                       session_update_params(session.session_id, std::move(update)));
}

void send_message_delta(AdapterSession& session, std::string_view text) {
  send_update(session, message_delta_update(text));
}

void send_thought(AdapterSession& session, std::string_view text) {
  send_update(session, thought_update(text));
}

Json turn_result(AdapterSession& session) {
  Json result = {{"stopReason", "end_turn"}};
  // Left out until the conversation has an id; adapter_handle_prompt accepts the same member from
  // the host.
  if (!session.conversation_id.empty()) result["conversationId"] = session.conversation_id;
  return result;
}

// The thread starts in the initialiser list and uses queue_ at once, so queue_ must be declared
// before thread_. The link is held by reference and has to outlive the thread.
UpdateForwarder::UpdateForwarder(std::string session_id, HostLink& link)
    : thread_([this, id = std::move(session_id), &link] {
        for (;;) {
          std::deque<Json> batch = queue_.take_all();
          // An empty batch ends the thread, so take_all may return one only after the queue is
          // closed.
          if (batch.empty()) return;
          for (Json& update : batch) update = session_update_params(id, std::move(update));
          link.notify_each("session/update", batch);
        }
      }) {}

UpdateForwarder::~UpdateForwarder() { finish(); }

// Once this returns the thread has ended and sends no further update, so a final response written
// afterwards comes last. The joinable test lets the destructor call it again after an explicit
// call.
void UpdateForwarder::finish() {
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

// ---- environment ----

std::string adapter_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::utf8_valid(value)) return "";
  return std::string(base::utf8_trim(value));
}

// ---- reader and main loop ----

namespace {

void route_line(std::string_view raw, HostLink& link, std::atomic<bool>& cancel,
                Queue<InboundRequest>& inbound) {
  std::string_view line = base::utf8_trim(raw);
  if (line.empty()) return;
  base::Outcome<Incoming> parsed = parse_incoming(line);
  // Logged and dropped: with the message unread there is no id to answer to.
  if (!parsed.ok()) {
    log_line("unparseable line: " + parsed.error());
    return;
  }
  Incoming& message = parsed.value();
  if (message.method) {
    // Handled here on the reader thread because the main loop may be busy with the very prompt to
    // be stopped; in the queue, the cancel would wait until that prompt was over.
    if (*message.method == "session/cancel") {
      cancel.store(true);
      link.respond(message.id, Json::object());
      return;
    }
    // Cleared on arrival and not when the loop takes the prompt. A cancel that follows while the
    // prompt is still queued is then not wiped out.
    if (*message.method == "session/prompt") cancel.store(false);
    inbound.push(InboundRequest{*message.method, std::move(message.params), message.id});
    return;
  }
  if (!message.id) return;
  // call_host files its calls under the decimal text of the id, so a reply with 7 and one with "7"
  // both find key "7".
  std::string key =
      message.id->is_string() ? message.id->get<std::string>() : base::json_compact(*message.id);
  // An error decides the outcome even if a result is there too; a reply with neither is a success
  // with a null value.
  if (message.error) {
    link.deliver(key, base::Outcome<Json>::failure(host_error_text(*message.error)));
  } else {
    link.deliver(key, base::Outcome<Json>::success(message.result.value_or(Json())));
  }
}

void read_incoming(HostLink& link, std::atomic<bool>& cancel, Queue<InboundRequest>& inbound) {
  LineBuffer lines;
  // A line that is not UTF-8 ends the reading, as the end of input does.
  auto on_line = [&](std::string_view line) {
    if (!base::utf8_valid(line)) return false;
    route_line(line, link, cancel, inbound);
    return true;
  };
  char chunk[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // A read interrupted by a signal is not the end of input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without its line feed counts too.
      if (!lines.rest().empty()) lines.feed("\n", on_line);
      break;
    }
    if (!lines.feed(std::string_view(chunk, static_cast<std::size_t>(n)), on_line)) break;
  }
  // Closing the link wakes a prompt blocked in call_host; closing the queue then lets the main
  // loop's pop come back empty.
  link.close();
  inbound.close();
}

// The auth state tells whether a key is set, not whether the service accepts it.
Json initialize_result(const AdapterSession& session) {
  Json auth = session.api_key.empty()
                  ? Json{{"state", "required"},
                         {"hint", "Add your Osprine API key (osp_…) in Settings → Agents."}}
                  : Json{{"state", "ok"}};
  return Json{{"protocolVersion", 1},
              {"agent",
               {{"name", "Osprine"}, {"version", QOR_ADAPTER_VERSION}, {"vendor", "Osprine Labs"}}},
              {"capabilities",
               {{"prompt", true},
                {"cancel", true},
                {"thoughts", true},
                {"plan", false},
                {"resume", false}}},
              {"auth", std::move(auth)}};
}

void adapter_serve() {
  static std::atomic<bool> cancel{false};
  // The reader and the link live until the process ends: the reader may still be blocked on
  // standard input when the loop returns.
  static HostLink link;
  static Queue<InboundRequest> inbound;
  std::thread(read_incoming, std::ref(link), std::ref(cancel), std::ref(inbound)).detach();

  // One session serves the whole process, with its settings read from the environment once at the
  // start.
  AdapterSession session;
  session.api_key = adapter_env_text("OSPRINE_API_KEY");
  session.api_version = adapter_env_text("OSPRINE_API_VERSION");
  if (session.api_version.empty()) session.api_version = "v1";
  session.token = adapter_env_text("OSPRINE_TOKEN");
  session.cookie = adapter_env_text("OSPRINE_COOKIE");
  session.openai_url = adapter_env_text("OSPRINE_OPENAI_URL");
  session.openai_model = adapter_env_text("OSPRINE_OPENAI_MODEL");
  session.openai_key = adapter_env_text("OSPRINE_OPENAI_KEY");
  session.link = &link;
  session.cancel_flag = &cancel;

  // The next request is taken when the last is done, so a second prompt waits for the first.
  while (auto request = inbound.pop()) {
    if (request->method == "initialize") {
      const Json& params = request->params;
      // Emptied first, so a repeated initialize without these members does not keep the earlier
      // values.
      session.session_id.clear();
      session.workspace_name.clear();
      if (const std::string* id = string_member(params, "sessionId")) session.session_id = *id;
      if (params.is_object()) {
        auto workspace = params.find("workspace");
        if (workspace != params.end()) {
          if (const std::string* name = string_member(*workspace, "name")) {
            session.workspace_name = *name;
          }
        }
      }
      link.respond(request->id, initialize_result(session));
    } else if (request->method == "session/prompt") {
      adapter_handle_prompt(*request, session);
    } else if (request->method == "shutdown") {
      // Answered before the loop returns, as the process ends soon after.
      link.respond(request->id, Json::object());
      return;
    } else {
      // -32601 is JSON-RPC's code for a method that is not found.
      link.respond_error(request->id, -32601, "unknown method: " + request->method);
    }
  }
}

}  // namespace

int run_adapter() {
  // With the signal ignored, writing to a host that has gone away fails instead of killing the
  // process.
  base::ignore_sigpipe();
  adapter_serve();
  // _Exit neither flushes stdio nor runs destructors. The flushes are therefore done here, and the
  // static link and queue stay intact for a reader that is still running.
  std::fflush(stdout);
  std::fflush(stderr);
  // The reader may still be blocked on standard input; nothing waits for it.
  std::_Exit(0);
}

}  // namespace qor::osprine_adapter
