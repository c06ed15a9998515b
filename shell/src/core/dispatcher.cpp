/*
 * Takes a page call from its name to its answer: the name gives a table entry, the entry's
 * position gives the handler, and the entry's kind decides whether run_handler runs here or in a
 * runtime task.
 */
#include "core/dispatcher.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/runtime.h"

namespace qor::shell {

void run_handler(CommandHandler handler, Invocation& call) {
  try {
    nlohmann::json value = handler(call);
    // A deferred call is answered through its Reply, so the returned value is dropped.
    if (!call.deferred()) call.reply().resolve(value);
  } catch (const std::exception& e) {
    call.reply().reject(e.what());
  } catch (...) {
    call.reply().reject("The command `" + std::string(call.command()) +
                        "` failed with an unknown error.");
  }
}

bool invoke_dispatch(App& app, std::string command, CallPayload args, std::string webview,
                     Reply reply) {
  const CommandInfo* info = find_command(command);
  if (info == nullptr) return false;
  // info points into kCommands, so the pointer difference is the index used at registration.
  CommandHandler handler = command_handler(static_cast<std::size_t>(info - kCommands.data()));
  if (handler == nullptr) {
    reply.reject("The command `" + command + "` is not available yet.");
    return true;
  }
  // Shared ownership keeps the invocation alive in the task after this function returns.
  auto call = std::make_shared<Invocation>(app, std::move(command), std::move(args),
                                           std::move(webview), std::move(reply));
  if (info->kind == CommandKind::sync) {
    run_handler(handler, *call);
  } else {
    run_on_runtime([handler, call] { run_handler(handler, *call); });
  }
  return true;
}

}  // namespace qor::shell
