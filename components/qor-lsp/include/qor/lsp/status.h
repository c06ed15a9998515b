#pragma once

// What each language's server is doing, as the page sees it: the lsp:status event.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qor/base/event_sink.h"

namespace qor::lsp {

enum class LspServerState { starting, ready, exited, spawn_failed, missing, failed };

std::string_view lsp_state_text(LspServerState state);

struct LspStatus {
  std::string language_id;
  std::string binary;  // the program name of the server's table row
  LspServerState state = LspServerState::starting;
  std::optional<std::string> detail;
  std::optional<std::int32_t> exit_code;
};

LspStatus lsp_status_new(std::string_view language_id, std::string_view binary,
                         LspServerState state);

// The event payload: {binary, detail?, exitCode?, languageId, state}; unset members are left out.
nlohmann::json lsp_status_json(const LspStatus& status);

// The manager's last status of each language, and the de-duplicating emit through it. Used on the
// manager's task only.
class StatusBoard {
 public:
  explicit StatusBoard(base::EventSink sink) : sink_(std::move(sink)) {}

  // Emits lsp:status unless the language's last recorded status has the same state, detail and
  // exit code (the binary is not compared); records it either way.
  void emit(LspStatus status);
  // Records without emitting (a death the supervisor has already reported).
  void record(LspStatus status);
  void forget(const std::string& language_id) { last_.erase(language_id); }
  const LspStatus* last(const std::string& language_id) const;

 private:
  base::EventSink sink_;
  std::unordered_map<std::string, LspStatus> last_;
};

}  // namespace qor::lsp
