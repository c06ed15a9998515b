// The page's two session commands: save the open folder and tabs, and load what to reopen.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/command.h"
#include "stores/session_store.h"

namespace qor::shell {
namespace {

nlohmann::json session_save_command(Invocation& call) {
  nlohmann::json data = call.arg<nlohmann::json>("data");
  auto read = base::json_from_value(data, read_session);
  if (!read.ok()) call.invalid_arg("data", read.error());
  if (auto failure = session_save(read.value())) throw CommandError(*failure);
  return nullptr;
}

nlohmann::json session_load_command(Invocation& call) {
  std::optional<std::string> workspace = call.opt<std::string>("workspace");
  call.answer_json_text(session_json(session_load(workspace), false));
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(session_save, session_save_command);
QOR_REGISTER_COMMAND(session_load, session_load_command);

}  // namespace qor::shell
