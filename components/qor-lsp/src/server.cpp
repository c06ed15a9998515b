#include "server.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <utility>
#include <variant>

#include "qor/lsp/framing.h"
#include "qor/lsp/status.h"

namespace qor::lsp {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A reply is an object with a non-negative integer id and no method: it completes the request of
// that id with its result (null for an error reply). Diagnostics go to the page; every other
// message, the server's own requests included, is ignored.
void dispatch(const nlohmann::json& message, PendingReplies& pending, const base::EventSink& sink) {
  if (!message.is_object()) return;
  auto id = message.find("id");
  bool has_method = message.contains("method");
  if (id != message.end() && id->is_number_unsigned() && !has_method) {
    auto result = message.find("result");
    pending.deliver(id->get<std::uint64_t>(),
                    result == message.end() ? nlohmann::json(nullptr) : *result);
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() ||
      method->get_ref<const std::string&>() != "textDocument/publishDiagnostics") {
    return;
  }
  auto params = message.find("params");
  if (params != message.end() && sink) sink("lsp:diagnostics", *params);
}

// Reads until the first frame it cannot read. A reader that stops ends its server: a server
// whose output can no longer be read would otherwise look ready while every request to it waits
// out its deadline. The exit is then reported by the supervisor.
Task<void> read_server(asio::posix::stream_descriptor output,
                       std::shared_ptr<PendingReplies> pending, base::EventSink sink,
                       std::weak_ptr<base::ChildProcess> child) {
  FrameReader reader;
  std::array<char, 8192> buffer{};
  for (;;) {
    auto [error, count] = co_await output.async_read_some(asio::buffer(buffer), kTuple);
    if (error) break;
    reader.feed(std::string_view(buffer.data(), count));
    nlohmann::json message;
    FrameReader::Step step;
    while ((step = reader.next(&message)) == FrameReader::Step::message) {
      dispatch(message, *pending, sink);
    }
    if (step == FrameReader::Step::stopped) break;
  }
  if (auto process = child.lock()) (void)process->kill();
}

// Writes every queued message as one frame until the queue closes (the handle was dropped: no
// event), a write fails (the server is then treated as dead) or the process exits (reported).
Task<void> supervise(std::shared_ptr<base::ChildProcess> child,
                     asio::posix::stream_descriptor input, asio::posix::stream_descriptor exit_fd,
                     std::shared_ptr<base::AsyncQueue<nlohmann::json>> outgoing,
                     std::shared_ptr<std::atomic<bool>> alive, base::EventSink sink,
                     std::string binary, std::string language_id) {
  for (;;) {
    auto next = co_await (outgoing->next() ||
                          exit_fd.async_wait(asio::posix::descriptor_base::wait_read, kTuple));
    if (next.index() == 0) {
      std::optional<nlohmann::json>& message = std::get<0>(next);
      if (!message) break;
      std::string frame = lsp_frame(*message);
      auto [error, written] = co_await asio::async_write(input, asio::buffer(frame), kTuple);
      if (error) {
        alive->store(false);
        break;
      }
      continue;
    }
    // A server its handle let go of was killed on purpose: nothing to report.
    if (outgoing->closed()) break;
    alive->exchange(false);
    base::ExitStatus status = child->wait();
    LspStatus exited = lsp_status_new(language_id, binary, LspServerState::exited);
    if (status.code) {
      exited.detail = binary + " exited with code " + std::to_string(*status.code);
      exited.exit_code = *status.code;
    } else {
      exited.detail = binary + " was terminated";
    }
    if (sink) sink("lsp:status", lsp_status_json(exited));
    break;
  }
}

// A pidfd of our own for the asynchronous wait, so the non-blocking flag the runtime sets on the
// descriptor it waits on stays off the process layer's.
int open_exit_fd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

PendingReplies::~PendingReplies() {
  for (auto& [id, channel] : waiting_) channel->close();
}

void PendingReplies::add(std::uint64_t id, std::shared_ptr<ReplyChannel> channel) {
  std::lock_guard lock(mutex_);
  waiting_[id] = std::move(channel);
}

void PendingReplies::deliver(std::uint64_t id, nlohmann::json value) {
  std::shared_ptr<ReplyChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    channel = std::move(found->second);
    waiting_.erase(found);
  }
  // One slot that nothing else fills: never waits. A requester that gave up leaves it unread.
  (void)channel->try_send(boost::system::error_code{}, std::move(value));
}

LspServer::LspServer(std::string root_uri,
                     std::shared_ptr<base::AsyncQueue<nlohmann::json>> outgoing,
                     std::shared_ptr<PendingReplies> pending,
                     std::weak_ptr<base::ChildProcess> child,
                     std::shared_ptr<std::atomic<bool>> alive)
    : root_uri_(std::move(root_uri)),
      outgoing_(std::move(outgoing)),
      pending_(std::move(pending)),
      child_(std::move(child)),
      alive_(std::move(alive)) {}

LspServer::~LspServer() {
  // Closed first, so the supervisor takes the exit the kill causes for the drop it is.
  outgoing_->close();
  if (auto process = child_.lock()) (void)process->kill();
}

Task<base::Outcome<nlohmann::json>> lsp_request(std::shared_ptr<LspServer> server,
                                                std::string method, nlohmann::json params,
                                                std::chrono::milliseconds deadline) {
  using Result = base::Outcome<nlohmann::json>;
  auto executor = co_await asio::this_coro::executor;
  std::uint64_t id = server->next_id_.fetch_add(1);
  auto channel = std::make_shared<ReplyChannel>(executor, 1);
  server->pending_->add(id, channel);
  nlohmann::json request = {
      {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!server->outgoing_->push(request)) co_return Result::failure("channel closed");
  asio::steady_timer timer(executor, deadline);
  auto outcome = co_await (channel->async_receive(kTuple) || timer.async_wait(kTuple));
  if (outcome.index() == 1) co_return Result::failure("LSP request '" + method + "' timed out");
  auto& [error, value] = std::get<0>(outcome);
  if (error) co_return Result::failure("server channel closed");
  co_return Result::success(std::move(value));
}

void lsp_send_notification(LspServer& server, std::string_view method, nlohmann::json params) {
  (void)server.outgoing_->push(
      nlohmann::json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

nlohmann::json lsp_initialize_params(const std::string& root_uri, long process_id) {
  nlohmann::json text_document = {
      {"synchronization", {{"dynamicRegistration", false}, {"didSave", true}, {"willSave", false}}},
      {"publishDiagnostics", {{"relatedInformation", true}, {"versionSupport", false}}},
      {"completion",
       {{"completionItem",
         {{"snippetSupport", false}, {"documentationFormat", {"plaintext", "markdown"}}}},
        {"contextSupport", true}}},
      {"hover", {{"contentFormat", {"markdown", "plaintext"}}}},
      {"definition", nlohmann::json::object()},
      {"references", nlohmann::json::object()},
      {"rename", {{"prepareSupport", false}}},
      {"formatting", {{"dynamicRegistration", false}}},
  };
  return {
      {"processId", process_id},
      {"rootUri", root_uri},
      {"capabilities",
       {{"textDocument", text_document}, {"workspace", {{"workspaceFolders", true}}}}},
      {"workspaceFolders", nlohmann::json::array({{{"uri", root_uri}, {"name", "workspace"}}})},
  };
}

Task<StartOutcome> lsp_start_server(ServerLaunch launch) {
  auto executor = co_await asio::this_coro::executor;
  base::SpawnOptions options;
  options.program = launch.program.string();
  options.args = launch.args;
  options.stdin_mode = base::Stdio::kPipe;
  options.stdout_mode = base::Stdio::kPipe;
  options.stderr_mode = base::Stdio::kNull;
  options.group = base::ProcessGroup::kNewGroup;
  std::string error;
  std::unique_ptr<base::ChildProcess> spawned = base::ChildProcess::spawn(options, &error);
  if (!spawned) {
    co_return StartOutcome::failure({"failed to spawn '" + launch.binary +
                                         "': " + base::spawn_failure_reason(error, options.program),
                                     false});
  }
  base::UniqueFd input = spawned->take_stdin();
  base::UniqueFd output = spawned->take_stdout();
  if (!input.valid()) co_return StartOutcome::failure({"no stdin", false});
  if (!output.valid()) co_return StartOutcome::failure({"no stdout", false});
  int exit_fd = open_exit_fd(spawned->pid());
  if (exit_fd < 0) co_return StartOutcome::failure({"no process descriptor", false});
  // A second one for the handshake's own watch: the supervisor owns the first.
  int handshake_exit_fd = open_exit_fd(spawned->pid());
  if (handshake_exit_fd < 0) {
    ::close(exit_fd);
    co_return StartOutcome::failure({"no process descriptor", false});
  }
  asio::posix::stream_descriptor handshake_exit(executor, handshake_exit_fd);
  std::shared_ptr<base::ChildProcess> child(std::move(spawned));

  auto outgoing = std::make_shared<base::AsyncQueue<nlohmann::json>>(executor, false);
  auto pending = std::make_shared<PendingReplies>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  asio::co_spawn(executor,
                 supervise(child, asio::posix::stream_descriptor(executor, input.release()),
                           asio::posix::stream_descriptor(executor, exit_fd), outgoing, alive,
                           launch.sink, launch.binary, launch.language_id),
                 asio::detached);
  asio::co_spawn(executor,
                 read_server(asio::posix::stream_descriptor(executor, output.release()), pending,
                             launch.sink, child),
                 asio::detached);
  auto server = std::make_shared<LspServer>(launch.root_uri, outgoing, pending, child, alive);
  child.reset();

  // Arguments of a co_await are named values: GCC 12 destroys temporaries inside a co_await
  // expression twice.
  std::string method = "initialize";
  nlohmann::json params = lsp_initialize_params(launch.root_uri, getpid());
  // A server that ends in the handshake fails it at once rather than at the deadline.
  auto first =
      co_await (lsp_request(server, std::move(method), std::move(params), launch.deadline) ||
                handshake_exit.async_wait(asio::posix::descriptor_base::wait_read, kTuple));
  if (first.index() == 1) {
    co_return StartOutcome::failure({"exited before answering initialize", true, true});
  }
  auto& answer = std::get<0>(first);
  if (!answer) co_return StartOutcome::failure({answer.error(), true});
  lsp_send_notification(*server, "initialized", nlohmann::json::object());
  co_return StartOutcome::success(std::move(server));
}

}  // namespace qor::lsp
