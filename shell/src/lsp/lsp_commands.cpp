// The page's language commands: each turns its arguments into one message on the open folder's
// manager queue. Document commands answer null at once; requests answer what the server answered
// (null for every server failure).
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/command.h"
#include "lsp/lsp_manager.h"
#include "qor/lsp/language.h"
#include "states/lsp_state.h"

namespace qor::shell {
namespace {

using lsp::LspManagerMessage;
namespace message = lsp::message;

// Puts a document message on the queue; with no folder open, or a manager that has ended, it is
// dropped: the answer is null either way.
void notify(Invocation& call, LspManagerMessage m) {
  std::shared_ptr<LspManager> manager = call.state<LspState>("lsp").current();
  if (manager) (void)manager->handle().put(m);
}

// Sends a request built around its reply and answers with the manager's value. The reference to
// the manager is held until the answer.
template <class Request>
void ask(Invocation& call, std::shared_ptr<LspManager> manager, Request request) {
  Reply reply = call.defer();
  request.reply = lsp::LspReply([reply, manager](std::optional<nlohmann::json> value) {
    if (value) {
      reply.resolve(*value);
    } else {
      reply.reject("supervisor closed");
    }
  });
  LspManagerMessage m = std::move(request);
  if (!manager->handle().put(m)) {
    lsp::lsp_message_reply(m)->disarm();
    reply.reject("channel closed");
  }
}

nlohmann::json lsp_did_open(Invocation& call) {
  auto path = call.arg<std::string>("path");
  auto content = call.arg<std::string>("content");
  auto version = call.arg<std::int32_t>("version");
  auto language = lsp::lsp_language_id_for_path(path);
  if (!language) return nullptr;
  notify(call,
         message::DidOpen{std::move(path), std::string(*language), std::move(content), version});
  return nullptr;
}

nlohmann::json lsp_did_change(Invocation& call) {
  auto path = call.arg<std::string>("path");
  auto content = call.arg<std::string>("content");
  auto version = call.arg<std::int32_t>("version");
  notify(call, message::DidChange{std::move(path), std::move(content), version});
  return nullptr;
}

nlohmann::json lsp_did_close(Invocation& call) {
  auto path = call.arg<std::string>("path");
  notify(call, message::DidClose{std::move(path)});
  return nullptr;
}

nlohmann::json lsp_restart(Invocation& call) {
  auto language_id = call.arg<std::string>("languageId");
  notify(call, message::Restart{std::move(language_id)});
  return nullptr;
}

template <class Request>
nlohmann::json position_request(Invocation& call) {
  auto path = call.arg<std::string>("path");
  auto line = call.arg<std::uint32_t>("line");
  auto character = call.arg<std::uint32_t>("character");
  auto manager = call.state<LspState>("lsp").current();
  if (!manager) return nullptr;
  ask(call, std::move(manager), Request{std::move(path), line, character, {}});
  return nullptr;
}

nlohmann::json lsp_rename(Invocation& call) {
  auto path = call.arg<std::string>("path");
  auto line = call.arg<std::uint32_t>("line");
  auto character = call.arg<std::uint32_t>("character");
  auto new_name = call.arg<std::string>("newName");
  auto manager = call.state<LspState>("lsp").current();
  if (!manager) return nullptr;
  ask(call, std::move(manager),
      message::Rename{std::move(path), line, character, std::move(new_name), {}});
  return nullptr;
}

nlohmann::json lsp_format(Invocation& call) {
  auto path = call.arg<std::string>("path");
  auto tab_size = call.arg<std::uint32_t>("tabSize");
  auto insert_spaces = call.arg<bool>("insertSpaces");
  auto manager = call.state<LspState>("lsp").current();
  if (!manager) return nullptr;
  ask(call, std::move(manager), message::Formatting{std::move(path), tab_size, insert_spaces, {}});
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(lsp_did_open, lsp_did_open);
QOR_REGISTER_COMMAND(lsp_did_change, lsp_did_change);
QOR_REGISTER_COMMAND(lsp_did_close, lsp_did_close);
QOR_REGISTER_COMMAND(lsp_restart, lsp_restart);
QOR_REGISTER_COMMAND(lsp_hover, position_request<message::Hover>);
QOR_REGISTER_COMMAND(lsp_complete, position_request<message::Completion>);
QOR_REGISTER_COMMAND(lsp_goto_definition, position_request<message::Definition>);
QOR_REGISTER_COMMAND(lsp_references, position_request<message::References>);
QOR_REGISTER_COMMAND(lsp_rename, lsp_rename);
QOR_REGISTER_COMMAND(lsp_format, lsp_format);

}  // namespace qor::shell
