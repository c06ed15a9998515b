// The two answer roads: the answer service (ask, live event stream, run polling) and an
// OpenAI-compatible chat-completions server.

#include <chrono>

#include "internal.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"

namespace qor::osprine_adapter {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool is_2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Reads the run's current record with one request, both for polling and for fetching an answer the
// stream did not bring. The checks must keep their order: a status means something only once a
// response was delivered, and the body is parsed only after the status and the transfer have
// passed.
base::Outcome<Json> adapter_read_run(AdapterSession& session, std::string_view request_id) {
  HttpRequest request;
  request.url = adapter_base_url(session.api_version, "requests/" + std::string(request_id));
  request.headers = adapter_auth_headers(session);
  request.timeout_ms = 60000;
  request.abort_flag = session.cancel_flag;
  HttpResponse response = http_exchange(request);
  if (response.no_client) {
    return base::Outcome<Json>::failure("could not build an HTTP client: " + response.error);
  }
  if (!response.delivered) {
    return base::Outcome<Json>::failure("could not read the Osprine run: " + response.error);
  }
  // A refusal says its status even when its body broke off.
  if (!is_2xx(response.status)) {
    // A body that broke off is passed as empty, so the sentence does not quote half a message.
    return base::Outcome<Json>::failure(
        adapter_describe_http_error(response.status, response.body_failed ? "" : response.body));
  }
  if (response.body_failed) {
    return base::Outcome<Json>::failure("could not read the Osprine run: " + response.error);
  }
  try {
    // This parse may throw, unlike the ones for stream events, because the parser's own message
    // becomes part of the failure text.
    return base::Outcome<Json>::success(Json::parse(response.body));
  } catch (const std::exception& error) {
    return base::Outcome<Json>::failure(std::string("the Osprine run is not JSON: ") +
                                        error.what());
  }
}

namespace {

// Tells the caller what to do next. kDone means the answer is in the sink, kNoDone means the run
// must be polled, and kNoClient means no request could be made, so polling is skipped as well.
enum class StreamEnd { kDone, kNoDone, kNoClient };

// Follows the run's event stream up to its "done" event.
StreamEnd follow_stream(AdapterSession& session, const std::string& request_id, RunSink& sink) {
  HttpRequest request;
  request.url = adapter_base_url(session.api_version, "requests/" + request_id + "/stream");
  request.headers = adapter_auth_headers(session);
  request.headers.emplace_back("Accept", "text/event-stream");
  // Fifteen minutes instead of the one minute of the plain requests, because this response stays
  // open while the run works.
  request.timeout_ms = 900000;
  request.abort_flag = session.cancel_flag;
  request.stream_if = [](long, const std::optional<std::string>&) { return true; };
  // A refusal is not read: its body may never end, and only polling can tell how the run went.
  request.drop_unstreamed = true;

  // A chunk can end in the middle of a character or of a line. The decoder and the line buffer
  // therefore live outside on_chunk and carry the unfinished part over to the next call.
  Utf8Stream decoder;
  LineBuffer lines;
  std::string event_name;
  std::string data;
  bool has_data = false;
  bool done = false;
  // Gathers the fields of one server-sent event until a blank line completes it. The lines "event:
  // cost", "data: {"credits":2}" and an empty one thus lead to a single on_cost call. Other fields
  // are ignored, and returning false ends the reading.
  auto on_line = [&](std::string_view line) {
    if (line.starts_with("event:")) {
      event_name = std::string(base::utf8_trim(line.substr(6)));
    } else if (line.starts_with("data:")) {
      // Several data lines of one event are joined by newlines. The flag is needed besides the
      // text, since an empty first data line leaves data empty but must still be followed by a
      // newline.
      if (has_data) data += '\n';
      data += base::utf8_trim(line.substr(5));
      has_data = true;
    } else if (line.empty()) {
      // The name is taken and cleared before any return below, so an event without a name cannot
      // inherit the previous one. A moved-from string has no defined content, hence the explicit
      // clear.
      std::string name = std::move(event_name);
      event_name.clear();
      if (data.empty()) {
        has_data = false;
        return true;
      }
      // The parse does not throw: an unreadable payload costs this one event and the stream goes
      // on.
      Json value = Json::parse(data, nullptr, false);
      data.clear();
      has_data = false;
      if (value.is_discarded()) return true;
      if (name == "cost") {
        sink.on_cost(value);
      } else if (name == "trace") {
        // One trace entry can give both a step and a verdict. The step also resets the filter for
        // answer text, so deltas after it are judged afresh.
        if (auto label = adapter_step_label(value)) sink.on_step(*label);
        if (auto verdict = adapter_trace_verdict(value)) sink.on_verdict(std::move(*verdict));
      } else if (name == "answer_delta") {
        const std::string* text = string_member(value, "text");
        if (text && !text->empty()) sink.on_answer_delta(*text);
      } else if (name == "done") {
        const std::string* answer = string_member(value, "answer");
        const std::string* status = string_member(value, "status");
        if (value.is_object()) {
          auto credits = value.find("credits");
          // The credits are wrapped in an object of their own because adapter_usage looks for a
          // member of that name. Nothing else in the event is reported as cost.
          if (credits != value.end()) sink.on_cost(Json{{"credits", *credits}});
        }
        sink.answer = answer ? *answer : "";
        // A done event without a status counts as answered. A missing answer becomes empty text,
        // which makes the caller read the run once more.
        sink.status = status ? *status : "answered";
        done = true;
        return false;
      }
    }
    return true;
  };
  request.on_chunk = [&](std::string_view piece) {
    // Returning false stops the exchange, on cancel or once done was seen, without waiting for the
    // server to close the connection.
    if (session.cancelled()) return false;
    lines.feed(decoder.feed(piece), on_line);
    return !done;
  };
  HttpResponse response = http_exchange(request);
  if (response.no_client) return StreamEnd::kNoClient;
  // The done event outweighs the way the transfer ended. A cancelled stream gives kNoDone, and the
  // polling loop then reports the cancel before it reads anything.
  return done ? StreamEnd::kDone : StreamEnd::kNoDone;
}

}  // namespace

// Posts the question, follows the run's stream, polls if the stream ended without a done event,
// and reads the run once more if the answer is still blank. The step counter belongs to the
// caller, so step numbers can continue from one question to the next.
base::Outcome<AskOutcome> adapter_ask_service(const Json& code_context, AdapterSession& session,
                                              std::string_view question,
                                              std::uint64_t& step_counter) {
  using Result = base::Outcome<AskOutcome>;
  // With an OpenAI address set, the other road takes over before anything is sent. It uses neither
  // the code context nor the step counter.
  if (!session.openai_url.empty()) return adapter_ask_openai(session, question);

  Json body = {{"text", std::string(question)}, {"project_id", ""}};
  if (!session.conversation_id.empty()) body["conversation_id"] = session.conversation_id;
  if (!code_context.is_null()) body["code_context"] = code_context;

  HttpRequest ask;
  ask.method = "POST";
  ask.url = adapter_base_url(session.api_version, "ask");
  ask.headers = adapter_auth_headers(session);
  ask.headers.emplace_back("Content-Type", "application/json");
  ask.body = base::json_compact(body);
  ask.timeout_ms = 60000;
  ask.abort_flag = session.cancel_flag;
  HttpResponse reply = http_exchange(ask);
  if (reply.no_client) return Result::failure("could not build an HTTP client: " + reply.error);
  if (!reply.delivered) return Result::failure("Osprine /api/ask failed: " + reply.error);
  if (!is_2xx(reply.status)) {
    return Result::failure(
        adapter_describe_http_error(reply.status, reply.body_failed ? "" : reply.body));
  }
  if (reply.body_failed) {
    return Result::failure("Osprine returned something that is not an ask response: " +
                           reply.error);
  }
  std::string request_id;
  std::string reply_conversation;
  {
    Json parsed = Json::parse(reply.body, nullptr, false);
    std::string fault;
    if (parsed.is_discarded()) {
      fault = "the body is not JSON";
    } else if (!parsed.is_object()) {
      fault = "expected an object";
    } else {
      // A missing member is accepted here, but one of the wrong type is a fault, so a null
      // request_id is reported as "request_id is not a string". The project_id is checked in the
      // same way although its value is not used.
      for (const char* member : {"request_id", "project_id", "conversation_id"}) {
        auto found = parsed.find(member);
        if (found == parsed.end()) continue;
        if (!found->is_string()) {
          fault = std::string(member) + " is not a string";
          break;
        }
        if (std::string_view(member) == "request_id") request_id = found->get<std::string>();
        if (std::string_view(member) == "conversation_id") {
          reply_conversation = found->get<std::string>();
        }
      }
    }
    if (!fault.empty()) {
      return Result::failure("Osprine returned something that is not an ask response: " + fault);
    }
  }
  if (request_id.empty()) return Result::failure("Osprine accepted the question but named no run");
  // Stored before the run is followed, so that a later failure still leaves the next question in
  // the same conversation. A reply without an id leaves the old one in place.
  if (!reply_conversation.empty()) session.conversation_id = reply_conversation;

  // The sink below holds plain pointers to this object and to the counter, so both must outlive
  // it.
  UpdateForwarder updates(session.session_id, *session.link);
  RunSink sink;
  sink.step_counter = &step_counter;
  sink.updates = &updates;

  // Without a client for the stream there is no waiting and no polling either.
  if (follow_stream(session, request_id, sink) == StreamEnd::kNoDone) {
    // The early returns below leave `updates` to its destructor, which writes every queued
    // update before the caller can answer the prompt.
    updates.put(thought_update("· no live stream — waiting for the run\n"));
    Json run;
    // Each turn pauses for up to 15 slices of 100 ms, which is 1.5 seconds. 600 reads thus wait
    // about 15 minutes, plus the time of the requests themselves.
    for (int reads = 0;; ++reads) {
      if (reads == 600) return Result::failure("the Osprine run did not finish in time");
      if (session.cancelled()) return Result::failure("cancelled");
      base::Outcome<Json> read = adapter_read_run(session, request_id);
      // One failed read ends the wait; there is no second try.
      if (!read.ok()) return Result::failure(read.error());
      run = std::move(read).value();
      const std::string* status = string_member(run, "status");
      // A run that failed also ends the wait normally, and its status travels to the caller in the
      // outcome. A missing or different status means the run is still going.
      if (status && (*status == "answered" || *status == "failed")) break;
      // The pause ends early on cancel, which the next turn of the loop reports.
      for (int slice = 0; slice < 15 && !session.cancelled(); ++slice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    auto cost = run.find("cost");
    if (cost != run.end() && cost->is_array()) {
      for (const Json& entry : *cost) {
        if (auto usage = adapter_usage(entry)) updates.put(std::move(*usage));
      }
    }
    auto credits = run.find("credits");
    // Missing credits are passed as null, which does not read as a number, so no update results.
    if (auto usage = adapter_usage(Json{{"credits", credits == run.end() ? Json() : *credits}})) {
      updates.put(std::move(*usage));
    }
    const std::string* answer = string_member(run, "answer");
    const std::string* status = string_member(run, "status");
    sink.answer = answer ? *answer : "";
    sink.status = status ? *status : "";
    // The verdict is worked out again from the run's own trace and replaces one gathered from the
    // stream, even when the trace gives none.
    sink.verdict = adapter_run_verdict(run);
  }
  updates.finish();

  // Also reached when the stream had no client. A failed read here is not reported: the outcome
  // goes back with its blank answer and the status already held. A verdict from the stream is
  // kept, and the run's is used only when there was none.
  if (base::utf8_trim(sink.answer).empty()) {
    base::Outcome<Json> read = adapter_read_run(session, request_id);
    if (read.ok()) {
      const Json& run = read.value();
      const std::string* answer = string_member(run, "answer");
      sink.answer = answer ? *answer : "";
      if (!sink.verdict) sink.verdict = adapter_run_verdict(run);
    }
  }
  return Result::success(AskOutcome{sink.answer, sink.status, sink.verdict});
}

// ---- OpenAI-compatible road ----

base::Outcome<AskOutcome> adapter_ask_openai(AdapterSession& session, std::string_view question) {
  using Result = base::Outcome<AskOutcome>;
  // Works on a copy of the history. The session is written only at the end, so a question that
  // fails leaves no trace in later requests.
  std::vector<ChatMessage> messages = session.chat_history;
  messages.push_back({"user", std::string(question)});
  std::vector<ChatMessage> sent = openai_history_cap(messages);

  UpdateForwarder updates(session.session_id, *session.link);
  std::string endpoint = openai_endpoint_url(session.openai_url);
  // One message means there is no earlier history, so the notice appears at the first question. It
  // appears again if that question failed, because the history is then still empty.
  if (messages.size() == 1) {
    updates.put(Json{
        {"type", "tool_call"},
        {"id", "openai-road"},
        {"title", "Osprine over the OpenAI wire (" + endpoint + ")"},
        {"kind", "think"},
        {"status", "done"},
        {"detail",
         {{"tool", "osprine_openai"},
          {"result",
           "no trace steps: the run's planning, matching and composing do not arrive as cards\n"
           "no judge verdict: an answer its own judge rejected is indistinguishable from one it "
           "did not\n"
           "no server-side conversation: the history is replayed from this process and is "
           "capped\n"
           "no cost ledger: there is a token count at best, and no credit rows"}}}});
  }
  // A failure returned below leaves `updates` to its destructor, which writes every queued
  // update before the caller can answer the prompt.
  const std::string& key = session.openai_key.empty() ? session.api_key : session.openai_key;

  Json body = Json::object();
  Json list = Json::array();
  for (const ChatMessage& message : sent) {
    list.push_back(Json{{"role", message.role}, {"content", message.content}});
  }
  body["messages"] = std::move(list);
  if (!session.openai_model.empty()) body["model"] = session.openai_model;
  body["stream"] = true;
  // Asks the server to add token counts to the stream, which the protocol otherwise leaves out.
  body["stream_options"] = {{"include_usage", true}};

  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers.emplace_back("Accept", "text/event-stream");
  request.headers.emplace_back("Content-Type", "application/json");
  if (!key.empty()) adapter_put_header(request.headers, "Authorization", "Bearer " + key);
  request.body = base::json_compact(body);
  request.timeout_ms = 900000;
  request.abort_flag = session.cancel_flag;
  // A server may answer with plain JSON although a stream was asked for, so the content type
  // decides. "text/event-stream; charset=utf-8" is streamed, while a missing type, or one with
  // characters outside printable ASCII and tab, is read as a whole body.
  request.stream_if = [](long, const std::optional<std::string>& type) {
    if (!type) return false;
    for (unsigned char c : *type) {
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return type->find("event-stream") != std::string::npos;
  };

  std::string answer;
  std::optional<std::string> stream_error;
  Utf8Stream decoder;
  LineBuffer lines;
  // Adds the same text to the answer and to the updates, so the stored history matches what was
  // shown.
  auto emit_delta = [&](const std::string& text) {
    answer += text;
    updates.put(message_delta_update(text));
  };
  // Each data line is treated as a complete event here. Blank lines, other fields and the [DONE]
  // mark give no payload and are passed over.
  auto on_line = [&](std::string_view line) {
    std::optional<Json> value = data_payload(line);
    if (!value) return true;
    // Checked before the text, since an error can arrive inside a stream that began well. Text
    // already shown stays shown, but the answer does not enter the history.
    if (auto error = openai_body_error(*value)) {
      stream_error = *error;
      return false;
    }
    if (auto text = openai_chunk_text(*value)) emit_delta(*text);
    if (value->is_object()) {
      auto usage = value->find("usage");
      // Chunks may carry a null usage until the counts are known.
      if (usage != value->end() && !usage->is_null()) {
        if (auto update = adapter_usage(*usage)) updates.put(std::move(*update));
      }
    }
    return true;
  };
  request.on_chunk = [&](std::string_view piece) {
    if (session.cancelled()) return false;
    lines.feed(decoder.feed(piece), on_line);
    return !stream_error.has_value();
  };

  HttpResponse response = http_exchange(request);
  std::string status = "answered";
  if (response.no_client) {
    return Result::failure("could not build an HTTP client: " + response.error);
  }
  // The server's own error comes before the transport checks, because stopping at it cut the
  // exchange short.
  if (stream_error) return Result::failure(*stream_error);
  if (!response.delivered) {
    return Result::failure("Osprine /v1/chat/completions failed: " + response.error);
  }
  if (!is_2xx(response.status)) {
    return Result::failure(
        openai_error_sentence(response.status, response.body_failed ? "" : response.body));
  }
  if (response.streamed) {
    // A cancel is not a failure: the text received so far is kept, stored in the history and
    // returned with the status "cancelled".
    bool cancelled = response.aborted && session.cancelled();
    if (response.body_failed && !cancelled) {
      return Result::failure("the Osprine stream ended early: " + response.error);
    }
    if (!cancelled) {
      // A stream may end without a newline after its last line, and that line has not reached
      // on_line. The decoder's leftover is added first, then the rest is read directly and only
      // its text is used.
      lines.feed(decoder.finish(), [](std::string_view) { return true; });
      if (auto text = openai_chunk_content(base::utf8_trim(lines.rest()))) emit_delta(*text);
    }
    if (session.cancelled()) status = "cancelled";
  } else {
    if (response.body_failed) {
      return Result::failure("Osprine answered something that is not a chat completion: " +
                             response.error);
    }
    Json value;
    try {
      value = Json::parse(response.body);
    } catch (const std::exception& error) {
      return Result::failure(
          std::string("Osprine answered something that is not a chat completion: ") + error.what());
    }
    if (auto error = openai_body_error(value)) return Result::failure(*error);
    // A reply without readable content is not an error; it leaves the answer empty.
    std::string content;
    if (value.is_object()) {
      auto choices = value.find("choices");
      if (choices != value.end() && choices->is_array() && !choices->empty() &&
          (*choices)[0].is_object()) {
        auto message = (*choices)[0].find("message");
        if (message != (*choices)[0].end()) {
          if (const std::string* text = string_member(*message, "content")) content = *text;
        }
      }
      auto usage = value.find("usage");
      if (usage != value.end() && !usage->is_null()) {
        if (auto update = adapter_usage(*usage)) updates.put(std::move(*update));
      }
    }
    if (!content.empty()) emit_delta(content);
  }
  updates.finish();

  // The reply is stored even when it is empty or was cut by a cancel, so the question keeps its
  // counterpart. The cap is applied again because the pair has made the history longer.
  messages.push_back({"assistant", answer});
  session.chat_history = openai_history_cap(std::move(messages));
  // This road has no verdict. The last member is true exactly when some answer text already went
  // out as message updates.
  AskOutcome outcome{answer, status, std::nullopt, !answer.empty()};
  return Result::success(std::move(outcome));
}

}  // namespace qor::osprine_adapter
