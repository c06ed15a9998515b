// qor_fake_lsp_server: a scripted language server for the bridge's tests, standing in for the
// servers this machine cannot have (and for misbehaving ones).
//
// Options:
//   --log FILE              appends every byte read from standard input to FILE
//   --spawn-log FILE        appends one line per start ("start PID") to FILE
//   --exit-in-handshake N   exits with code N on reading initialize, before answering it
//   --no-initialize-answer  reads everything and answers nothing, initialize included
//   --initialize-delay MS   waits MS milliseconds before answering initialize (a slow start)
//   --silent                answers initialize and nothing after it
//   --exit-after-answer N   exits with code N right after answering the first request after
//                           initialize
//   --close-stdin           closes its standard input once initialized has arrived, writes
//                           "closed" to the spawn log, then keeps running (writes to it fail)
//   --bad-frame KIND        answers the first request after initialize with a broken frame:
//                           long-header (a header line over 8 KiB), huge-length (a length of
//                           99999999999), malformed (a body that is not JSON); then keeps running
//   --error-replies         answers every request after initialize with an error
//   --completion-bytes N    answers completion with a list whose labels add up to about N bytes
//   --stderr-spam           writes plenty to standard error before every answer
// Requests get {"method": ..., "params": ...} as their result (hover: {"contents": ...} with the
// position in it); didOpen gets one publishDiagnostics for its uri.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct Options {
  std::string log;
  std::string spawn_log;
  int exit_in_handshake = -1;
  bool silent = false;
  bool no_initialize_answer = false;
  long initialize_delay_ms = 0;
  int exit_after_answer = -1;
  bool close_stdin = false;
  std::string bad_frame;
  bool error_replies = false;
  long completion_bytes = 0;
  bool stderr_spam = false;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      _exit(141);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void append_file(const std::string& path, std::string_view bytes) {
  if (path.empty()) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, bytes);
  close(fd);
}

void send(const nlohmann::json& message) {
  std::string body = message.dump();
  write_all(1, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

class Input {
 public:
  explicit Input(const Options& options) : options_(options) {}
  // The next message, or nothing at the end of input.
  bool next(nlohmann::json* message) {
    std::size_t length = 0;
    for (;;) {
      std::string line;
      for (;;) {
        char c;
        if (!get(&c)) return false;
        line += c;
        if (c == '\n') break;
      }
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.empty()) break;
      if (line.starts_with("Content-Length: ")) length = std::stoul(line.substr(16));
    }
    std::string body(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
      if (!get(&body[i])) return false;
    }
    *message = nlohmann::json::parse(body);
    return true;
  }

 private:
  bool get(char* c) {
    if (pos_ == size_) {
      ssize_t n;
      do n = read(0, buffer_, sizeof buffer_);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      append_file(options_.log, std::string_view(buffer_, static_cast<std::size_t>(n)));
      pos_ = 0;
      size_ = static_cast<std::size_t>(n);
    }
    *c = buffer_[pos_++];
    return true;
  }

  const Options& options_;
  char buffer_[65536];
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
};

nlohmann::json result_for(const Options& options, const std::string& method,
                          const nlohmann::json& params) {
  if (method == "initialize") return {{"capabilities", nlohmann::json::object()}};
  if (method == "textDocument/hover") {
    const auto& position = params["position"];
    return {{"contents",
             {{"kind", "markdown"},
              {"value", "hover " + std::to_string(position["line"].get<long>()) + ":" +
                            std::to_string(position["character"].get<long>())}}}};
  }
  if (method == "textDocument/completion" && options.completion_bytes > 0) {
    nlohmann::json items = nlohmann::json::array();
    long written = 0;
    for (long i = 0; written < options.completion_bytes; ++i) {
      std::string label = "completion_item_" + std::to_string(i);
      written += static_cast<long>(label.size()) + 40;
      items.push_back({{"label", label}, {"kind", 6}, {"detail", "int"}});
    }
    return {{"isIncomplete", false}, {"items", items}};
  }
  return {{"method", method}, {"params", params}};
}

void bad_frame(const std::string& kind) {
  if (kind == "long-header") {
    write_all(1, "X-Padding: " + std::string(9000, 'a') + "\r\n");
  } else if (kind == "huge-length") {
    write_all(1, "Content-Length: 99999999999\r\n\r\n{");
  } else {
    write_all(1, "Content-Length: 5\r\n\r\n{{{{{");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto operand = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--log")
      options.log = operand();
    else if (arg == "--spawn-log")
      options.spawn_log = operand();
    else if (arg == "--exit-in-handshake")
      options.exit_in_handshake = std::atoi(operand().c_str());
    else if (arg == "--silent")
      options.silent = true;
    else if (arg == "--no-initialize-answer")
      options.no_initialize_answer = true;
    else if (arg == "--initialize-delay")
      options.initialize_delay_ms = std::atol(operand().c_str());
    else if (arg == "--exit-after-answer")
      options.exit_after_answer = std::atoi(operand().c_str());
    else if (arg == "--close-stdin")
      options.close_stdin = true;
    else if (arg == "--bad-frame")
      options.bad_frame = operand();
    else if (arg == "--error-replies")
      options.error_replies = true;
    else if (arg == "--completion-bytes")
      options.completion_bytes = std::atol(operand().c_str());
    else if (arg == "--stderr-spam")
      options.stderr_spam = true;
  }
  append_file(options.spawn_log, "start " + std::to_string(getpid()) + "\n");

  Input input(options);
  nlohmann::json message;
  bool initialized = false;
  while (input.next(&message)) {
    std::string method = message.value("method", "");
    if (options.stderr_spam) write_all(2, std::string(4096, 'e') + "\n");
    if (method == "initialize" && options.exit_in_handshake >= 0) _exit(options.exit_in_handshake);
    if (options.no_initialize_answer) continue;
    if (method == "initialize" && options.initialize_delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.initialize_delay_ms));
    }
    if (method == "initialized") {
      initialized = true;
      if (options.close_stdin) {
        close(0);
        append_file(options.spawn_log, "closed\n");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      continue;
    }
    if (method == "textDocument/didOpen") {
      const auto& document = message["params"]["textDocument"];
      send({{"jsonrpc", "2.0"},
            {"method", "textDocument/publishDiagnostics"},
            {"params",
             {{"uri", document["uri"]},
              {"version", document["version"]},
              {"diagnostics", nlohmann::json::array({{{"range",
                                                       {{"start", {{"line", 0}, {"character", 0}}},
                                                        {"end", {{"line", 0}, {"character", 1}}}}},
                                                      {"severity", 1},
                                                      {"message", "fake problem"}}})}}}});
      continue;
    }
    if (!message.contains("id")) continue;
    if (initialized && options.silent) continue;
    if (initialized && !options.bad_frame.empty()) {
      bad_frame(options.bad_frame);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (initialized && options.error_replies) {
      send({{"jsonrpc", "2.0"},
            {"id", message["id"]},
            {"error", {{"code", -32603}, {"message", "fake failure"}}}});
      continue;
    }
    send({{"jsonrpc", "2.0"},
          {"id", message["id"]},
          {"result", result_for(options, method, message.value("params", nlohmann::json()))}});
    if (initialized && options.exit_after_answer >= 0) _exit(options.exit_after_answer);
  }
  return 0;
}
