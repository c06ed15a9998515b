/*
 * Serves scripted HTTP replies to a client under test over real loopback sockets. An accept thread
 * gives each connection its own worker, which reads one request, records it under a lock, passes
 * it to the handler and closes the socket when the handler returns. The handler answers through a
 * thin writer that sends whole replies, a head alone or raw bytes, so a test can also produce cut
 * or malformed ones. A reply can be held back on a flag; open it before the server is destroyed,
 * or the destructor waits until the flag's time limit passes.
 */
#pragma once

// A scripted HTTP server on 127.0.0.1 for the adapter's tests and benchmarks; it needs no test
// framework, so a release build can serve a benchmark with it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qor::osprine_adapter::testing {

using Json = nlohmann::json;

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
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The predicate covers a flag opened before the wait began as well as spurious wake-ups; false
    // means the limit passed with the gate still closed.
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
    // A send may take only part of the bytes, so the rest is tried again. MSG_NOSIGNAL turns a
    // write to a peer that has gone into an error instead of a SIGPIPE that would end the test
    // program; the error just ends the sending.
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
    // Each extra header must bring its own line break, as in "Location: /elsewhere\r\n".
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
    // Port 0 lets the system pick a free port, and getsockname below finds out which, so servers
    // can run side by side.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the members declared after acceptor_ are constructed too, since the loop
    // uses workers_ and its workers use mutex_ and seen_.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Shutting the listener down makes the blocked accept fail, which ends the loop. The acceptor is
  // joined before the workers because it alone adds to workers_. A handler that has not returned
  // holds this up.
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
      // A connection closed before its head is complete is neither recorded nor handled.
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
      // Here at stands on the line break before a header line: in "GET /x HTTP/1.1\r\nHost: a" it
      // is 15, so the line starts at 17.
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
      // Recorded before the handler runs, so seen() already holds a request whose reply is
      // stalled.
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

// An event-stream event as the service writes it.
inline std::string sse(std::string_view name, const Json& data) {
  return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

}  // namespace qor::osprine_adapter::testing
