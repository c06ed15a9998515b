#pragma once

// The language-server manager of one open folder: the one owner of its servers. It runs as one
// task on the shared runtime and takes one message at a time from its queue, waiting inline for
// server starts and replies. Servers start on demand per language (pyright-langserver, vtsls,
// rust-analyzer, intelephense, found on PATH or in the servers folder), a dead one is restarted at
// its next need at most three times in a row, and every state change reaches the page as
// lsp:status.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "qor/base/event_sink.h"

namespace boost::asio {
class io_context;
}

namespace qor::lsp {

// How long a request (initialize included) waits for its reply. Tests shorten it.
struct LspTimings {
  std::chrono::milliseconds request_deadline{10000};
  // The initialize answer of a starting server: big projects and loaded machines take far longer
  // to start a server than to answer a request.
  std::chrono::milliseconds handshake_deadline{60000};
};

// The answer of one request, sent once. Move-only; when it goes away unanswered its receiver gets
// nothing (std::nullopt), so a caller never waits for ever. Runs the receiver on the thread that
// answers.
class LspReply {
 public:
  using Receiver = std::function<void(std::optional<nlohmann::json>)>;
  LspReply() = default;
  explicit LspReply(Receiver receiver) : receiver_(std::move(receiver)) {}
  LspReply(LspReply&& other) noexcept : receiver_(std::exchange(other.receiver_, nullptr)) {}
  LspReply& operator=(LspReply&& other) noexcept;
  ~LspReply();

  void send(nlohmann::json value);
  // The receiver is never called (the caller answers by itself).
  void disarm() { receiver_ = nullptr; }

 private:
  Receiver receiver_;
};

namespace message {
struct DidOpen {
  std::string path;
  std::string language_id;
  std::string content;
  std::int32_t version = 0;
};
struct DidChange {
  std::string path;
  std::string content;  // the whole new text
  std::int32_t version = 0;
};
struct DidClose {
  std::string path;
};
template <int Kind>
struct AtPosition {
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  LspReply reply;
};
using Hover = AtPosition<0>;
using Completion = AtPosition<1>;
using Definition = AtPosition<2>;
using References = AtPosition<3>;
struct Rename {
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  std::string new_name;
  LspReply reply;
};
struct Formatting {
  std::string path;
  std::uint32_t tab_size = 0;
  bool insert_spaces = false;
  LspReply reply;
};
struct Restart {
  std::string language_id;
};
}  // namespace message

using LspManagerMessage =
    std::variant<message::DidOpen, message::DidChange, message::DidClose, message::Hover,
                 message::Completion, message::Definition, message::References, message::Rename,
                 message::Formatting, message::Restart>;

// The reply inside a request message; nullptr for the notifications and Restart.
LspReply* lsp_message_reply(LspManagerMessage& message);

struct ManagerQueue;

// The sending end of a manager's queue. The manager handles what is already queued and ends,
// with every server it started, once this handle is gone. Safe for concurrent use.
class LspManagerHandle {
 public:
  explicit LspManagerHandle(std::shared_ptr<ManagerQueue> queue);
  ~LspManagerHandle();
  LspManagerHandle(const LspManagerHandle&) = delete;
  LspManagerHandle& operator=(const LspManagerHandle&) = delete;

  // Queues `message` without waiting and moves from it; false, leaving it with the caller, once
  // the manager's task has ended.
  bool put(LspManagerMessage& message);

 private:
  std::shared_ptr<ManagerQueue> queue_;
};

// Starts the manager of the folder `root` on `io` and gives its handle at once; nothing starts
// until the first message. `sink` gets lsp:status and lsp:diagnostics from any thread. `ended`,
// when given, runs once the task has ended after its handle went and has let go of its servers.
// Servers not on PATH are looked for in `servers_dir` (lsp_find_server).
std::unique_ptr<LspManagerHandle> lsp_manager_spawn(boost::asio::io_context& io,
                                                    const std::string& root, base::EventSink sink,
                                                    LspTimings timings = {},
                                                    std::function<void()> ended = nullptr,
                                                    std::filesystem::path servers_dir = {});

}  // namespace qor::lsp
