#pragma once

// One running language server: its handle, the requests that wait for their reply, and the start
// with the initialize handshake. The process is served by two tasks of its own: the supervisor
// (writes every queued message as one frame, watches the exit) and the reader (takes the output
// apart, answers waiting requests, forwards diagnostics).

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qor/base/async_queue.h"
#include "qor/base/event_sink.h"
#include "qor/base/outcome.h"
#include "qor/base/process.h"

namespace qor::lsp {

using Executor = boost::asio::any_io_executor;
template <class T>
using Task = boost::asio::awaitable<T>;

using ReplyChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, nlohmann::json)>;

// The requests of one server that wait for their reply, by id. Shared by the handle and the
// reader; when both have let go, whoever still waits is told the channel closed.
class PendingReplies {
 public:
  ~PendingReplies();
  void add(std::uint64_t id, std::shared_ptr<ReplyChannel> channel);
  // Hands `value` to the request of `id` and forgets it; a reply nobody waits for is dropped.
  void deliver(std::uint64_t id, nlohmann::json value);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplyChannel>> waiting_;
};

// The handle of one running server. Dropping it closes the outgoing queue and kills the process
// group, whereupon the supervisor ends without reporting anything.
class LspServer {
 public:
  LspServer(std::string root_uri, std::shared_ptr<base::AsyncQueue<nlohmann::json>> outgoing,
            std::shared_ptr<PendingReplies> pending, std::weak_ptr<base::ChildProcess> child,
            std::shared_ptr<std::atomic<bool>> alive);
  ~LspServer();
  LspServer(const LspServer&) = delete;
  LspServer& operator=(const LspServer&) = delete;

  // Cleared once the process has exited or a write to it failed.
  bool alive() const { return alive_->load(); }
  const std::string& root_uri() const { return root_uri_; }

 private:
  friend Task<base::Outcome<nlohmann::json>> lsp_request(std::shared_ptr<LspServer> server,
                                                         std::string method, nlohmann::json params,
                                                         std::chrono::milliseconds deadline);
  friend void lsp_send_notification(LspServer& server, std::string_view method,
                                    nlohmann::json params);

  std::string root_uri_;
  std::shared_ptr<base::AsyncQueue<nlohmann::json>> outgoing_;
  std::shared_ptr<PendingReplies> pending_;
  std::weak_ptr<base::ChildProcess> child_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::atomic<std::uint64_t> next_id_{1};
};

// Sends one request (ids from 1 per server) and waits up to `deadline` for its reply: the
// reply's `result` (null for an error reply), or "channel closed", "server channel closed", or
// "LSP request 'METHOD' timed out".
Task<base::Outcome<nlohmann::json>> lsp_request(std::shared_ptr<LspServer> server,
                                                std::string method, nlohmann::json params,
                                                std::chrono::milliseconds deadline);

// Queues one notification; dropped without a trace once the server's writer has ended.
void lsp_send_notification(LspServer& server, std::string_view method, nlohmann::json params);

// What a start needs: `program` is the absolute path the lookup found (run as it is, with no
// second lookup), `binary` the row's name for texts and events.
struct ServerLaunch {
  std::string root_uri;
  std::filesystem::path program;
  std::string binary;
  std::vector<std::string> args;
  base::EventSink sink;
  std::string language_id;
  // For the initialize answer.
  std::chrono::milliseconds deadline{60000};
};

struct StartFailure {
  std::string text;
  // The process ran and then failed the handshake (exited, or no initialize answer in time), as
  // opposed to a process that never started.
  bool process_began = false;
  // The process ended before it answered initialize.
  bool exited = false;
};

using StartOutcome = base::Outcome<std::shared_ptr<LspServer>, StartFailure>;

// Starts the process (stdin and stdout piped, stderr on /dev/null, a process group of its own),
// its supervisor and reader, sends initialize and then initialized. The handshake fails when the
// process ends before its answer or no answer comes within the launch's deadline.
Task<StartOutcome> lsp_start_server(ServerLaunch launch);

// The initialize parameters for `root_uri`, sent with this process's id.
nlohmann::json lsp_initialize_params(const std::string& root_uri, long process_id);

}  // namespace qor::lsp
