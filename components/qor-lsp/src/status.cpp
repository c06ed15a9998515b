/*
 * Builds the status events of language servers and drops one that would repeat the last for its
 * language. StatusBoard::emit compares a status with the stored one, sends its JSON form to the
 * sink when something changed, and then stores it. Since record writes the same map, a status
 * given to it silently still counts as the previous one for the next emit.
 */
#include "qor/lsp/status.h"

#include <utility>

namespace qor::lsp {

std::string_view lsp_state_text(LspServerState state) {
  switch (state) {
    case LspServerState::starting:
      return "starting";
    case LspServerState::ready:
      return "ready";
    case LspServerState::exited:
      return "exited";
    case LspServerState::spawn_failed:
      return "spawn_failed";
    case LspServerState::missing:
      return "missing";
    case LspServerState::failed:
      return "failed";
  }
  return "failed";
}

LspStatus lsp_status_new(std::string_view language_id, std::string_view binary,
                         LspServerState state) {
  return LspStatus{std::string(language_id), std::string(binary), state, std::nullopt,
                   std::nullopt};
}

nlohmann::json lsp_status_json(const LspStatus& status) {
  nlohmann::json payload = {{"languageId", status.language_id},
                            {"binary", status.binary},
                            {"state", lsp_state_text(status.state)}};
  // Unset fields leave their key out instead of writing null; an exit code of 0 is set and
  // therefore appears.
  if (status.detail) payload["detail"] = *status.detail;
  if (status.exit_code) payload["exitCode"] = *status.exit_code;
  return payload;
}

void StatusBoard::emit(LspStatus status) {
  // The lookup must come before record, which overwrites the entry this pointer leads to.
  const LspStatus* previous = last(status.language_id);
  bool repeat = previous != nullptr && previous->state == status.state &&
                previous->detail == status.detail && previous->exit_code == status.exit_code;
  if (!repeat && sink_) sink_("lsp:status", lsp_status_json(status));
  record(std::move(status));
}

void StatusBoard::record(LspStatus status) {
  // Copied first, because status is moved from in the same call that needs the key.
  std::string key = status.language_id;
  last_.insert_or_assign(std::move(key), std::move(status));
}

const LspStatus* StatusBoard::last(const std::string& language_id) const {
  auto found = last_.find(language_id);
  return found == last_.end() ? nullptr : &found->second;
}

}  // namespace qor::lsp
