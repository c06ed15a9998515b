// The page's project memory commands and claude_memory, over the project memory store.

#include <nlohmann/json.hpp>
#include <string>

#include "core/command.h"
#include "stores/project_memory.h"

namespace qor::shell {
namespace {

// The finished text is handed over as it is; parsing it into nlohmann::json first would sort its
// keys.
nlohmann::json project_memory_status(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  call.answer_json_text(project_memory_status_json(root, agent::user_home_dir()));
  return nullptr;
}

nlohmann::json project_memory_ignore(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  bool ignored = call.arg<bool>("ignored");
  if (auto failure = project_memory_set_ignored(root, ignored)) throw CommandError(*failure);
  return nullptr;
}

// Only an outcome without an answer is a failure. The "left alone" texts reach the page as
// ordinary strings, so it must read the text to learn whether the setting was changed.
nlohmann::json project_memory_terminal(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  TerminalOutcome outcome = project_memory_point_terminal(root);
  if (!outcome.answer) throw CommandError(outcome.error);
  return *outcome.answer;
}

// The answer is a two-element array, copied first and skipped second, such as [1, 1]. The handler
// has a longer name than its command because the store's own function is already called
// project_memory_import in the enclosing namespace.
nlohmann::json project_memory_import_command(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  std::string error;
  auto counts = project_memory_import(root, agent::user_home_dir(), &error);
  if (!counts) throw CommandError(error);
  return nlohmann::json::array({counts->first, counts->second});
}

nlohmann::json claude_memory(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  // Leaving out `project` means false, which reads the home folder's memory and never looks at the
  // project's.
  bool project = call.opt<bool>("project").value_or(false);
  call.answer_json_text(
      memory_listing_json(claude_memory_listing(root, project, agent::user_home_dir())));
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(project_memory_status, project_memory_status);
QOR_REGISTER_COMMAND(project_memory_ignore, project_memory_ignore);
QOR_REGISTER_COMMAND(project_memory_terminal, project_memory_terminal);
QOR_REGISTER_COMMAND(project_memory_import, project_memory_import_command);
QOR_REGISTER_COMMAND(claude_memory, claude_memory);

}  // namespace qor::shell
