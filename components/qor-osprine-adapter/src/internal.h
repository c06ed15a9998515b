#pragma once

// Internal pieces of the adapter, shared by its sources and its tests.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/base/utf8_stream.h"

namespace qor::osprine_adapter {

using Json = nlohmann::json;

inline constexpr std::string_view kNoKeySentence =
    "No Osprine API key. Settings → Agents → Osprine API Key.";

// An unbounded first-in, first-out queue whose receiver learns when every sender is done.
template <class T>
class Queue {
 public:
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
  }
  // Waits for the next item; nothing once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  // Waits for items and takes every one queued so far, in order; empty once the queue is closed
  // and empty.
  std::deque<T> take_all() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return std::exchange(items_, {});
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Splits text that arrives in pieces into lines, each without its trailing "\r" characters.
class LineBuffer {
 public:
  // Calls `on_line` for each complete line; when it returns false, the rest is dropped and
  // feed() returns false.
  template <class F>
  bool feed(std::string_view text, F&& on_line) {
    // What the buffer held before holds no line end, so only the new bytes are searched: a long
    // line costs time in proportion to its length, not to its length squared.
    std::size_t end = buffer_.size();
    buffer_ += text;
    std::size_t start = 0;
    while ((end = buffer_.find('\n', end)) != std::string::npos) {
      std::string_view line(buffer_.data() + start, end - start);
      start = ++end;
      while (line.ends_with('\r')) line.remove_suffix(1);
      if (!on_line(line)) {
        buffer_.clear();
        return false;
      }
    }
    buffer_.erase(0, start);
    return true;
  }
  // The unfinished last line.
  const std::string& rest() const { return buffer_; }

 private:
  std::string buffer_;
};

// ---- protocol link ----

struct InboundRequest {
  std::string method;
  Json params;  // null when absent
  std::optional<Json> id;
};

// One parsed input line; the members keep their JSON values.
struct Incoming {
  std::optional<Json> id;
  std::optional<std::string> method;
  Json params;
  std::optional<Json> result;
  std::optional<Json> error;
};

// Parses one line as an Incoming. The error names the fault and its place, never the input.
base::Outcome<Incoming> parse_incoming(std::string_view line);

// The text of a host's refusal, from the error member of a response.
std::string host_error_text(const Json& error);

class HostLink {
 public:
  // Writes whole protocol lines in one go (serialised before the output lock is taken).
  void write_line(std::string_view line);
  void notify(std::string_view method, const Json& params);
  // Several notifications of one method, in order, written many lines at a time; one that
  // cannot be encoded is left out.
  void notify_each(std::string_view method, const std::deque<Json>& params);
  void respond(const std::optional<Json>& id, const Json& result);
  void respond_error(const std::optional<Json>& id, std::int64_t code, std::string_view message);
  // A request to the desktop program, waited for without a time limit.
  base::Outcome<Json> call_host(std::string_view method, const Json& params);

  // Reader side: hands a response to its waiting call (dropped when none waits).
  void deliver(const std::string& key, base::Outcome<Json> reply);
  // Reader side: every waiting and later call fails.
  void close();

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<base::Outcome<Json>> reply;  // set once, when the call is settled
  };
  void settle(const std::shared_ptr<Slot>& slot, base::Outcome<Json> reply);

  std::mutex output_mutex_;
  std::mutex table_mutex_;
  std::map<std::string, std::shared_ptr<Slot>> pending_;
  bool closed_ = false;
  std::atomic<std::uint64_t> next_id_{1};
};

// Serialises a message with its members in protocol order; nullopt when it cannot be encoded.
std::string encode_message(const std::optional<Json>& id, std::optional<std::string_view> method,
                           const Json* params, const Json* result, const Json* error);

// ---- session ----

struct ChatMessage {
  std::string role;
  std::string content;
};

struct AdapterSession {
  std::string session_id;
  std::string workspace_name;
  std::string api_key;
  std::string api_version;
  std::string token;
  std::string cookie;
  std::string openai_url;
  std::string openai_model;
  std::string openai_key;
  HostLink* link = nullptr;
  std::atomic<bool>* cancel_flag = nullptr;
  // Only the main loop's thread reads and writes the conversation and the history: the reader
  // thread touches only the cancel flag and the link, the update writer its queue and the link.
  std::string conversation_id;
  std::vector<ChatMessage> chat_history;

  bool cancelled() const { return cancel_flag->load(); }
};

std::string adapter_env_text(const char* name);

// ---- updates ----

Json message_delta_update(std::string_view text);
Json thought_update(std::string_view text);
// The params of one session/update notification.
Json session_update_params(const std::string& session_id, Json update);

void send_update(AdapterSession& session, Json update);
void send_message_delta(AdapterSession& session, std::string_view text);
void send_thought(AdapterSession& session, std::string_view text);
Json turn_result(AdapterSession& session);

// The writer of one ask's updates: they are written in order on a thread of their own, so
// reading the network never waits for standard output. What queued up while the last write was
// under way goes out together, so a fast stream never builds a backlog of one-line writes.
class UpdateForwarder {
 public:
  UpdateForwarder(std::string session_id, HostLink& link);
  ~UpdateForwarder();
  void put(Json update) { queue_.push(std::move(update)); }
  // Closes the queue and waits until every queued update has been written.
  void finish();

 private:
  Queue<Json> queue_;
  std::thread thread_;
};

// ---- helpers ----

// The text of a string member of an object; nullptr when `value` is no object or the member is
// missing or not a string.
const std::string* string_member(const Json& value, const char* key);
std::string joined(const std::vector<std::string>& items, std::string_view separator);
// Turns Windows separators into "/".
void forward_slashes(std::string& path);
// True when some "/"-separated part of the path satisfies `test`.
bool any_path_part(std::string_view path, const std::function<bool(std::string_view)>& test);

std::optional<Json> adapter_usage(const Json& value);
std::string adapter_clip_file(std::string_view text, std::size_t limit);
std::vector<std::string> adapter_normalise_mentions(const Json& value);
struct FileText {
  std::string path;
  std::string text;
};
std::string adapter_file_blocks(const std::vector<FileText>& files);

// The first `limit` scalar values of a text, with "…" when it had more.
std::string cut_chars(std::string_view text, std::size_t limit);
// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(long status);
std::string adapter_describe_http_error(long status, std::string_view body);
std::string adapter_base_url(std::string_view version, std::string_view path);
std::string openai_endpoint_url(std::string_view base);
std::vector<ChatMessage> openai_history_cap(std::vector<ChatMessage> messages);
// The JSON of one "data:" line of an event stream; nothing for other lines, an empty payload,
// "[DONE]", or a payload that is not JSON.
std::optional<Json> data_payload(std::string_view line);
// The text of a chat-completion chunk's first delta, when it has some.
std::optional<std::string> openai_chunk_text(const Json& chunk);
std::optional<std::string> openai_chunk_content(std::string_view line);
std::optional<std::string> openai_body_error(const Json& value);
std::string openai_error_sentence(long status, std::string_view body);

// ---- run events ----

struct JudgeVerdict {
  bool satisfied = true;
  std::string reason;
};

struct AskOutcome {
  std::string answer;
  std::string status;
  std::optional<JudgeVerdict> verdict;
  // The answer already reached the host as message text while it streamed.
  bool answer_streamed = false;
};

std::optional<std::string> adapter_step_label(const Json& entry);
std::optional<JudgeVerdict> adapter_trace_verdict(const Json& entry);
JudgeVerdict adapter_merge_verdict(const std::optional<JudgeVerdict>& held, JudgeVerdict next);
std::optional<JudgeVerdict> adapter_run_verdict(const Json& run);

// Holds streamed answer text until it shows whether it is prose or raw JSON.
class DeltaFilter {
 public:
  std::optional<std::string> take(std::string_view piece);
  void reset() {
    held_.clear();
    mode_ = Mode::kDecide;
  }

 private:
  enum class Mode { kDecide, kPass, kSuppress };
  std::string held_;
  Mode mode_ = Mode::kDecide;
};

// What one run's event stream has told so far; the steps, answer text and costs go on as updates.
struct RunSink {
  DeltaFilter filter;
  std::uint64_t* step_counter = nullptr;
  UpdateForwarder* updates = nullptr;
  std::optional<JudgeVerdict> verdict;
  std::string answer;
  std::string status;

  void on_step(const std::string& label);
  void on_answer_delta(std::string_view text);
  void on_cost(const Json& value);
  void on_verdict(JudgeVerdict next) { verdict = adapter_merge_verdict(verdict, std::move(next)); }
};

// ---- HTTP ----

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent with the Content-Type header given in `headers`
  long timeout_ms = 60000;
  // When it says yes for a 2xx status and Content-Type, the body goes to on_chunk piece by
  // piece; otherwise it is collected whole.
  std::function<bool(long status, const std::optional<std::string>& content_type)> stream_if;
  // Returns false to abort the exchange.
  std::function<bool(std::string_view piece)> on_chunk;
  // When set, a body that is not streamed is never read: the exchange ends with the head.
  bool drop_unstreamed = false;
  // Aborts while waiting, too, when it becomes true.
  const std::atomic<bool>* abort_flag = nullptr;
};

struct HttpResponse {
  bool no_client = false;  // the HTTP library could not be started
  bool delivered = false;  // a status line and headers arrived
  std::string error;       // the library's description of the failure
  long status = 0;
  std::optional<std::string> content_type;
  std::string body;
  bool streamed = false;
  bool aborted = false;      // on_chunk or the abort flag stopped it
  bool body_failed = false;  // the body broke off after the headers
};

// The set of request headers, each name and value checked.
void adapter_put_header(std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view name, std::string_view value);
std::vector<std::pair<std::string, std::string>> adapter_auth_headers(const AdapterSession& s);
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);
// Why a request that carries credentials may not go to `url`, or nothing when it may.
std::optional<std::string> credential_refusal(std::string_view url);

HttpResponse http_exchange(const HttpRequest& request);

// Decodes UTF-8 arriving in pieces; a character split between pieces stays whole.
class Utf8Stream {
 public:
  std::string feed(std::string_view piece);
  std::string finish();

 private:
  base::Utf8BlockDecoder decoder_;
};

// ---- asking ----

base::Outcome<AskOutcome> adapter_ask_service(const Json& code_context, AdapterSession& session,
                                              std::string_view question,
                                              std::uint64_t& step_counter);
base::Outcome<AskOutcome> adapter_ask_openai(AdapterSession& session, std::string_view question);
base::Outcome<Json> adapter_read_run(AdapterSession& session, std::string_view request_id);

std::vector<FileText> adapter_select_keyword_files(std::string_view prompt,
                                                   const std::vector<std::string>& mentions,
                                                   std::size_t budget, AdapterSession& session);
void adapter_handle_prompt(const InboundRequest& request, AdapterSession& session);

}  // namespace qor::osprine_adapter
