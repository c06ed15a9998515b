#include "qor/lsp/manager.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qor/lsp/language.h"
#include "qor/lsp/server_lookup.h"
#include "qor/lsp/status.h"
#include "qor/lsp/uri.h"
#include "server.h"

namespace qor::lsp {
namespace asio = boost::asio;

struct ManagerQueue {
  explicit ManagerQueue(const Executor& executor) : queue(executor, true) {}
  base::AsyncQueue<LspManagerMessage> queue;
};

namespace {

// The deaths of one language's server in a row, and what they were.
struct RestartCount {
  std::uint32_t count = 0;
  bool exits = false;
  bool failed_starts = false;
  const char* what() const {
    if (exits && failed_starts) return "exited or failed to start";
    return failed_starts ? "failed to start" : "exited";
  }
};

// "60 s", or "200 ms" for a limit of no whole seconds.
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

struct ServerSpec {
  std::string_view binary;
  std::vector<std::string> args;
  std::vector<std::string_view> languages;
};

// Searched in this order. The manager keys servers by language, so each identifier of the vtsls
// row gets a process of its own.
const std::array<ServerSpec, 4>& server_specs() {
  static const std::array<ServerSpec, 4> kSpecs = {{
      {"pyright-langserver", {"--stdio"}, {"python"}},
      {"vtsls", {"--stdio"}, {"typescript", "javascript", "typescriptreact", "javascriptreact"}},
      {"rust-analyzer", {}, {"rust"}},
      {"intelephense", {"--stdio"}, {"php"}},
  }};
  return kSpecs;
}

const ServerSpec* spec_for(std::string_view language_id) {
  for (const ServerSpec& spec : server_specs()) {
    for (std::string_view language : spec.languages) {
      if (language == language_id) return &spec;
    }
  }
  return nullptr;
}

nlohmann::json text_document(const std::string& path) { return {{"uri", lsp_path_to_uri(path)}}; }

template <int Kind>
nlohmann::json at_position(const message::AtPosition<Kind>& m) {
  return {{"textDocument", text_document(m.path)},
          {"position", {{"line", m.line}, {"character", m.character}}}};
}

class Manager {
 public:
  Manager(std::shared_ptr<ManagerQueue> queue, const std::string& root, base::EventSink sink,
          LspTimings timings, std::filesystem::path servers_dir)
      : queue_(std::move(queue)),
        root_uri_(lsp_path_to_uri(root)),
        sink_(sink),
        board_(std::move(sink)),
        timings_(timings),
        servers_dir_(std::move(servers_dir)) {}
  // Also when the runtime drops the task unfinished: later messages are refused, queued ones
  // (with their replies) dropped, so no command waits for a manager that is gone.
  ~Manager() { queue_->queue.end(); }

  Task<void> run() {
    while (auto message = co_await queue_->queue.next()) {
      try {
        co_await std::visit([this](auto& m) { return handle(m); }, *message);
      } catch (const std::exception&) {
        // A broken message costs that message alone; its reply, unanswered, reads as closed.
      }
    }
    servers_.clear();
  }

 private:
  Task<void> handle(message::DidOpen& m) {
    auto server = co_await ensure_server(m.language_id);
    if (!server) co_return;
    lsp_send_notification(*server, "textDocument/didOpen",
                          {{"textDocument",
                            {{"uri", lsp_path_to_uri(m.path)},
                             {"languageId", m.language_id},
                             {"version", m.version},
                             {"text", std::move(m.content)}}}});
  }
  Task<void> handle(message::DidChange& m) {
    if (auto* server = running_server_for(m.path)) {
      lsp_send_notification(
          *server, "textDocument/didChange",
          {{"textDocument", {{"uri", lsp_path_to_uri(m.path)}, {"version", m.version}}},
           {"contentChanges", nlohmann::json::array({{{"text", std::move(m.content)}}})}});
    }
    co_return;
  }
  Task<void> handle(message::DidClose& m) {
    if (auto* server = running_server_for(m.path)) {
      lsp_send_notification(*server, "textDocument/didClose",
                            {{"textDocument", text_document(m.path)}});
    }
    co_return;
  }
  Task<void> handle(message::Hover& m) {
    nlohmann::json params = at_position(m);
    co_await answer(m.reply, m.path, "textDocument/hover", std::move(params));
  }
  Task<void> handle(message::Completion& m) {
    nlohmann::json params = at_position(m);
    params["context"] = {{"triggerKind", 1}};
    co_await answer(m.reply, m.path, "textDocument/completion", std::move(params));
  }
  Task<void> handle(message::Definition& m) {
    nlohmann::json params = at_position(m);
    co_await answer(m.reply, m.path, "textDocument/definition", std::move(params));
  }
  Task<void> handle(message::References& m) {
    nlohmann::json params = at_position(m);
    params["context"] = {{"includeDeclaration", true}};
    co_await answer(m.reply, m.path, "textDocument/references", std::move(params));
  }
  Task<void> handle(message::Rename& m) {
    nlohmann::json params = {{"textDocument", text_document(m.path)},
                             {"position", {{"line", m.line}, {"character", m.character}}},
                             {"newName", m.new_name}};
    co_await answer(m.reply, m.path, "textDocument/rename", std::move(params));
  }
  Task<void> handle(message::Formatting& m) {
    nlohmann::json params = {
        {"textDocument", text_document(m.path)},
        {"options", {{"tabSize", m.tab_size}, {"insertSpaces", m.insert_spaces}}}};
    co_await answer(m.reply, m.path, "textDocument/formatting", std::move(params));
  }
  Task<void> handle(message::Restart& m) {
    servers_.erase(m.language_id);
    restarts_[m.language_id] = {};
    board_.forget(m.language_id);
    failed_starts_.erase(m.language_id);
    (void)co_await ensure_server(m.language_id);
  }

  // The running server of the path's language, never starting one: document changes and closes
  // neither start, restart nor count toward restarting a server.
  LspServer* running_server_for(const std::string& path) {
    auto language = lsp_language_id_for_path(path);
    if (!language) return nullptr;
    auto found = servers_.find(std::string(*language));
    if (found == servers_.end() || !found->second->alive()) return nullptr;
    return found->second.get();
  }

  // Answers `reply` with the request's result, or null for every failure. (Arguments of a
  // co_await are built as named values first: GCC 12 destroys temporaries inside a co_await
  // expression twice.)
  Task<void> answer(LspReply& reply, const std::string& path, std::string_view method,
                    nlohmann::json params) {
    std::string name(method);
    nlohmann::json value = co_await request_for_path(path, std::move(name), std::move(params));
    reply.send(std::move(value));
  }

  // The result of the request, or null for every failure.
  Task<nlohmann::json> request_for_path(const std::string& path, std::string method,
                                        nlohmann::json params) {
    auto language = lsp_language_id_for_path(path);
    if (!language) co_return nullptr;
    std::string language_id(*language);
    auto server = co_await ensure_server(std::move(language_id));
    if (!server) co_return nullptr;
    auto answer = co_await lsp_request(server, std::move(method), std::move(params),
                                       timings_.request_deadline);
    if (!answer) co_return nullptr;
    co_return std::move(answer).value();
  }

  void report(const std::string& language_id, const ServerSpec& spec, LspServerState state,
              std::optional<std::string> detail = std::nullopt) {
    LspStatus status = lsp_status_new(language_id, spec.binary, state);
    status.detail = std::move(detail);
    board_.emit(std::move(status));
  }

  // The running server of `language_id`, started (and its state reported) when it needs one.
  Task<std::shared_ptr<LspServer>> ensure_server(std::string language_id) {
    const ServerSpec* spec = spec_for(language_id);
    if (spec == nullptr) co_return nullptr;
    std::string binary(spec->binary);
    auto found = servers_.find(language_id);
    if (found != servers_.end() && found->second->alive()) co_return found->second;

    // A start whose process began and then failed its handshake counts like a death: retrying
    // it uncounted would hold every language up for a deadline at each need, for ever. A start
    // that is only slow is no death: it has the handshake's own, longer limit.
    auto failed_start = failed_starts_.find(language_id);
    bool died = found != servers_.end() || failed_start != failed_starts_.end();
    if (died) {
      RestartCount& restarts = restarts_[language_id];
      if (found != servers_.end()) {
        servers_.erase(found);
        board_.record(lsp_status_new(language_id, binary, LspServerState::exited));
        restarts.exits = true;
      } else {
        (failed_start->second ? restarts.exits : restarts.failed_starts) = true;
        failed_starts_.erase(failed_start);
      }
      if (restarts.count >= 3) {
        report(language_id, *spec, LspServerState::failed,
               binary + " " + restarts.what() + " " + std::to_string(restarts.count) +
                   " times in a row; not restarting again on its own");
        co_return nullptr;
      }
      ++restarts.count;
    } else if (const LspStatus* last = board_.last(language_id);
               last != nullptr && last->state == LspServerState::failed) {
      co_return nullptr;
    }

    auto program = lsp_find_server(binary, servers_dir_);
    if (!program) {
      report(language_id, *spec, LspServerState::missing, binary + " not found on PATH");
      co_return nullptr;
    }
    report(language_id, *spec, LspServerState::starting,
           "waiting up to " + duration_text(timings_.handshake_deadline) + " for " + binary +
               " to answer initialize");
    ServerLaunch launch{
        root_uri_, *program, binary, spec->args, sink_, language_id, timings_.handshake_deadline};
    StartOutcome started = co_await lsp_start_server(std::move(launch));
    if (!started) {
      if (started.error().process_began) failed_starts_[language_id] = started.error().exited;
      report(language_id, *spec, LspServerState::spawn_failed,
             binary + ": " + started.error().text);
      co_return nullptr;
    }
    std::shared_ptr<LspServer> server = std::move(started).value();
    servers_[language_id] = server;
    report(language_id, *spec, LspServerState::ready);
    co_return server;
  }

  std::shared_ptr<ManagerQueue> queue_;
  std::string root_uri_;
  base::EventSink sink_;
  StatusBoard board_;
  LspTimings timings_;
  std::filesystem::path servers_dir_;
  std::unordered_map<std::string, std::shared_ptr<LspServer>> servers_;
  std::unordered_map<std::string, RestartCount> restarts_;
  // Languages whose last start failed after its process began, with whether the process had
  // exited; the next need counts it.
  std::unordered_map<std::string, bool> failed_starts_;
};

}  // namespace

LspReply& LspReply::operator=(LspReply&& other) noexcept {
  if (this != &other) {
    if (receiver_) receiver_(std::nullopt);
    receiver_ = std::exchange(other.receiver_, nullptr);
  }
  return *this;
}

LspReply::~LspReply() {
  if (receiver_) receiver_(std::nullopt);
}

void LspReply::send(nlohmann::json value) {
  if (auto receiver = std::exchange(receiver_, nullptr)) receiver(std::move(value));
}

LspReply* lsp_message_reply(LspManagerMessage& message) {
  return std::visit(
      [](auto& m) -> LspReply* {
        if constexpr (requires { m.reply; }) {
          return &m.reply;
        } else {
          return nullptr;
        }
      },
      message);
}

LspManagerHandle::LspManagerHandle(std::shared_ptr<ManagerQueue> queue)
    : queue_(std::move(queue)) {}

LspManagerHandle::~LspManagerHandle() { queue_->queue.close(); }

bool LspManagerHandle::put(LspManagerMessage& message) { return queue_->queue.push(message); }

std::unique_ptr<LspManagerHandle> lsp_manager_spawn(asio::io_context& io, const std::string& root,
                                                    base::EventSink sink, LspTimings timings,
                                                    std::function<void()> ended,
                                                    std::filesystem::path servers_dir) {
  auto queue = std::make_shared<ManagerQueue>(io.get_executor());
  auto manager =
      std::make_shared<Manager>(queue, root, std::move(sink), timings, std::move(servers_dir));
  asio::co_spawn(
      io,
      [manager, ended]() mutable -> Task<void> {
        co_await manager->run();
        manager.reset();
        if (ended) ended();
      },
      asio::detached);
  return std::make_unique<LspManagerHandle>(std::move(queue));
}

}  // namespace qor::lsp
