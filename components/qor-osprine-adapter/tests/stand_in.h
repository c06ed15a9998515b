#pragma once

// Test stand-ins: a scripted HTTP server on 127.0.0.1 and the adapter process driven over its
// standard streams, with the test playing the desktop program.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include "qor/base/process.h"

namespace qor::osprine_adapter::testing {

using Json = nlohmann::json;
using Env = std::map<std::string, std::string>;

struct HttpSeen {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// A once-set flag a handler can wait on, so a reply can stall until the test lets it go.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    ready_.notify_all();
  }
  // Bounded so that a failing test cannot hang the program.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool open_ = false;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // Raw bytes, exactly as given.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // A head for a body that ends when the connection closes; no Content-Type when it is empty.
  void head(int status, std::string_view reason, std::string_view content_type) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    if (!content_type.empty()) text += "Content-Type: " + std::string(content_type) + "\r\n";
    send(text + "Connection: close\r\n\r\n");
  }
  void reply(int status, std::string_view reason, std::string_view content_type,
             std::string_view body, std::string_view extra_headers = "") {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    if (!content_type.empty()) text += "Content-Type: " + std::string(content_type) + "\r\n";
    text += std::string(extra_headers);
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    send(text + std::string(body));
  }
  void json(const Json& value) { reply(200, "OK", "application/json", value.dump()); }

 private:
  int fd_;
};

using Handler = std::function<void(const HttpSeen&, Connection&)>;

class HttpStandIn {
 public:
  explicit HttpStandIn(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~HttpStandIn() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpSeen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string data;
    char chunk[8192];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return (void)::close(fd);
      data.append(chunk, static_cast<std::size_t>(n));
    }
    HttpSeen request;
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    request.target = first.substr(first.find(' ') + 1);
    request.target = request.target.substr(0, request.target.rfind(' '));
    for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line =
          head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t value = line.find_first_not_of(' ', colon + 1);
        request.headers[name] = value == std::string::npos ? "" : line.substr(value);
      }
      at = next;
    }
    std::size_t length = 0;
    if (request.has("content-length")) length = std::stoul(request.header("content-length"));
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request.body.append(chunk, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    Connection connection(fd);
    handler_(request, connection);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::vector<HttpSeen> seen_;
};

// The workspace the test's desktop serves through fs/read, search/files and fs/list.
struct FakeWorkspace {
  std::map<std::string, std::string> files;
  std::vector<Json> calls;  // every host request, in order

  Json answer(const Json& request) {
    calls.push_back(request);
    const std::string method = request["method"];
    const Json& params = request["params"];
    if (method == "fs/read") {
      auto found = files.find(params["path"].get<std::string>());
      if (found == files.end()) {
        return Json{{"code", -32003}, {"message", "no such file"}};
      }
      std::string text = found->second.substr(0, params["maxBytes"].get<std::size_t>());
      return Json{{"result", {{"path", found->first}, {"text", text}}}};
    }
    if (method == "search/files") {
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
    if (!child_) throw std::runtime_error(error);
    out_fd_ = child_->stdout_pipe().get();
    err_fd_ = child_->stderr_pipe().get();
    out_reader_ = std::thread([this] { pump(out_fd_, true); });
    err_reader_ = std::thread([this] { pump(err_fd_, false); });
  }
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
  std::string stderr_text() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(30), [&] { return err_ended_; });
    return err_;
  }

  // Plays the desktop until the response with `id` arrives: host requests are answered from
  // the workspace and updates are collected.
  Json run_until_result(const Json& id, FakeWorkspace& workspace,
                        const std::function<void(const Json&)>& on_update = {}) {
    for (;;) {
      Json line = next();
      if (line.is_null()) return line;
      if (line.contains("method") && line.contains("id")) {
        Json reply = workspace.answer(line);
        reply["jsonrpc"] = "2.0";
        reply["id"] = line["id"];
        if (reply.contains("code"))
          reply = {{"jsonrpc", "2.0"},
                   {"id", line["id"]},
                   {"error", {{"code", reply["code"]}, {"message", reply["message"]}}}};
        send(reply);
      } else if (line.contains("method")) {
        updates.push_back(line["params"]["update"]);
        session_ids.push_back(line["params"]["sessionId"]);
        if (on_update) on_update(line["params"]["update"]);
      } else if (line["id"] == id) {
        return line;
      }
    }
  }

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
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  std::string err_;
  bool ended_ = false;
  bool err_ended_ = false;
};

inline Json prompt_request(int id, const std::string& text, Json extra = Json::object()) {
  Json params = {{"sessionId", "s"}, {"prompt", {{{"type", "text"}, {"text", text}}}}};
  for (auto& [key, value] : extra.items()) params[key] = value;
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "session/prompt"}, {"params", params}};
}

// An event-stream event as the service writes it.
inline std::string sse(std::string_view name, const Json& data) {
  return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

}  // namespace qor::osprine_adapter::testing
