/*
 * Runs the adapter as a child process and lets a test hold the other end of its JSON-RPC
 * conversation, one JSON message per line. Two reader threads drain the child's stdout and stderr
 * into state shared under one mutex, while the test thread writes to stdin and takes parsed lines
 * from a queue. During a prompt, the adapter's own requests are answered from an in-memory set of
 * files, and its notifications are collected for later assertions. A test sends a request, pumps
 * messages until the matching response arrives, then inspects the updates and the recorded calls.
 */
#pragma once

// Test stand-ins: the scripted HTTP server of http_stand_in.h and the adapter process driven over
// its standard streams, with the test playing the desktop program.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "http_stand_in.h"
#include "qor/base/process.h"

namespace qor::osprine_adapter::testing {

using Env = std::map<std::string, std::string>;

// The workspace the test's desktop serves through fs/read, search/files and fs/list.
struct FakeWorkspace {
  // Path to text. The map's ordering makes listings and search results come out sorted by path.
  std::map<std::string, std::string> files;
  // When set, what every search/files call finds (as a search of the files' text might).
  std::optional<std::vector<std::string>> found;
  std::vector<Json> calls;  // every host request, in order

  // Gives either {"result": ...} or a bare {"code", "message"} pair. The caller adds the JSON-RPC
  // envelope, so neither form can be sent as it stands.
  Json answer(const Json& request) {
    calls.push_back(request);
    const std::string method = request["method"];
    const Json& params = request["params"];
    if (method == "fs/read") {
      // This local iterator hides the member `found`, which only searches use.
      auto found = files.find(params["path"].get<std::string>());
      if (found == files.end()) {
        return Json{{"code", -32003}, {"message", "no such file"}};
      }
      // The limit counts bytes: with maxBytes 3, "abcdef" is answered as "abc".
      std::string text = found->second.substr(0, params["maxBytes"].get<std::size_t>());
      return Json{{"result", {{"path", found->first}, {"text", text}}}};
    }
    if (method == "search/files") {
      // Set but empty means "nothing found", which differs from unset: then the query is matched
      // as a substring of the paths, never of the texts.
      if (found) return Json{{"result", {{"paths", *found}}}};
      Json paths = Json::array();
      for (const auto& [path, text] : files) {
        if (path.find(params["query"].get<std::string>()) != std::string::npos) {
          paths.push_back(path);
        }
      }
      return Json{{"result", {{"paths", paths}}}};
    }
    if (method == "fs/list") {
      Json entries = Json::array();
      for (const auto& [path, text] : files) {
        entries.push_back({{"path", path}, {"kind", "file"}, {"size", text.size()}});
      }
      return Json{{"result", {{"entries", entries}, {"truncated", false}}}};
    }
    return Json{{"code", -32601}, {"message", "unknown host tool"}};
  }
};

// The adapter process with the test acting as the desktop on its standard streams.
class AdapterProcess {
 public:
  explicit AdapterProcess(Env env) {
    base::SpawnOptions options;
    options.program = OSPRINE_ADAPTER_BINARY;
    // Settings of the shell that runs the tests must not leak into the adapter, so these are
    // listed without a value before the test's own entries are added.
    for (const char* name :
         {"OSPRINE_API_KEY", "OSPRINE_API_VERSION", "OSPRINE_TOKEN", "OSPRINE_COOKIE",
          "OSPRINE_OPENAI_URL", "OSPRINE_OPENAI_MODEL", "OSPRINE_OPENAI_KEY", "http_proxy",
          "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      options.env_changes.emplace_back(name, std::nullopt);
    }
    // Never the built-in address: no test may reach the network.
    options.env_changes.emplace_back("OSPRINE_BASE_URL", "http://127.0.0.1:9");
    for (auto& [name, value] : env) options.env_changes.emplace_back(name, value);
    std::string error;
    child_ = base::ChildProcess::spawn(options, &error);
    // Thrown before either thread starts; destroying a joinable thread would end the test program.
    if (!child_) throw std::runtime_error(error);
    out_fd_ = child_->stdout_pipe().get();
    err_fd_ = child_->stderr_pipe().get();
    out_reader_ = std::thread([this] { pump(out_fd_, true); });
    err_reader_ = std::thread([this] { pump(err_fd_, false); });
  }
  // Closing stdin tells the adapter that its input is over. The readers are joined here, before
  // the members they use are destroyed.
  ~AdapterProcess() {
    child_->close_stdin();
    child_->wait();
    out_reader_.join();
    err_reader_.join();
  }

  void send_raw(std::string_view bytes) { child_->write_stdin(bytes); }
  void send(const Json& message) { send_raw(message.dump() + "\n"); }
  void close_stdin() { child_->close_stdin(); }
  int wait_exit() {
    auto status = child_->wait();
    return status.code.value_or(-1);
  }

  // The next line the adapter wrote, parsed; null (and a test failure) when none comes.
  Json next() {
    std::unique_lock lock(mutex_);
    // Lines still queued after the output ended are handed out first; only an empty queue counts
    // as a failure.
    if (!ready_.wait_for(lock, std::chrono::seconds(30),
                         [&] { return !lines_.empty() || ended_; }) ||
        lines_.empty()) {
      ADD_FAILURE() << "the adapter wrote no further line";
      return Json();
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return Json::parse(line);
  }
  // True when the adapter ended its output without writing anything more.
  bool no_more_lines() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_; });
    return lines_.empty();
  }
  // Waits for stderr to end, so call it once the adapter is exiting; while it still runs, this
  // blocks for up to 30 seconds and returns what has arrived.
  std::string stderr_text() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(30), [&] { return err_ended_; });
    return err_;
  }

  // Plays the desktop until the response with `id` arrives: host requests are answered from
  // the workspace and updates are collected.
  Json run_until_result(const Json& id, FakeWorkspace& workspace,
                        const std::function<void(const Json&)>& on_update = {}) {
    // A message with method and id is a request to the desktop, one with method alone is a
    // notification, and the rest are responses. Responses with another id are dropped. The
    // 30-second limit applies to each line, not to the whole exchange.
    for (;;) {
      Json line = next();
      if (line.is_null()) return line;
      if (line.contains("method") && line.contains("id")) {
        Json reply = workspace.answer(line);
        reply["jsonrpc"] = "2.0";
        reply["id"] = line["id"];
        // A bare code and message move under "error", as JSON-RPC wants; a result stays at the top
        // level.
        if (reply.contains("code"))
          reply = {{"jsonrpc", "2.0"},
                   {"id", line["id"]},
                   {"error", {{"code", reply["code"]}, {"message", reply["message"]}}}};
        send(reply);
      } else if (line.contains("method")) {
        updates.push_back(line["params"]["update"]);
        session_ids.push_back(line["params"]["sessionId"]);
        // Runs on the test's thread with no lock held, so the callback may itself send a message,
        // for instance in the middle of a prompt.
        if (on_update) on_update(line["params"]["update"]);
      } else if (line["id"] == id) {
        return line;
      }
    }
  }

  // Grows across calls of run_until_result and is never cleared; the entry at the same index of
  // session_ids names its session.
  std::vector<Json> updates;
  std::vector<Json> session_ids;

  std::vector<std::string> texts_of(std::string_view type) const {
    std::vector<std::string> out;
    for (const Json& update : updates) {
      if (update["type"] == type) out.push_back(update["text"]);
    }
    return out;
  }
  std::string joined(std::string_view type) const {
    std::string out;
    for (const auto& text : texts_of(type)) out += text;
    return out;
  }

 private:
  // Reads outside the lock, so a silent adapter never blocks the test thread from taking queued
  // lines.
  void pump(int fd, bool out) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      if (!out) {
        err_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      // A read may end anywhere: after `{"a":1}\n{"b"` the first line is queued and `{"b"` waits
      // in the buffer for the rest.
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        lines_.push_back(buffer.substr(0, end));
        buffer.erase(0, end + 1);
      }
      ready_.notify_all();
    }
    std::lock_guard lock(mutex_);
    (out ? ended_ : err_ended_) = true;
    ready_.notify_all();
  }

  std::unique_ptr<base::ChildProcess> child_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::thread out_reader_;
  std::thread err_reader_;
  // Guards the queue, the stderr text and both end flags, which the reader threads share with the
  // test thread.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  std::string err_;
  bool ended_ = false;
  bool err_ended_ = false;
};

// Keys in `extra` are merged last, so passing {"sessionId": "t"} replaces the default "s".
inline Json prompt_request(int id, const std::string& text, Json extra = Json::object()) {
  Json params = {{"sessionId", "s"}, {"prompt", {{{"type", "text"}, {"text", text}}}}};
  for (auto& [key, value] : extra.items()) params[key] = value;
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "session/prompt"}, {"params", params}};
}

}  // namespace qor::osprine_adapter::testing
