#pragma once

#include <string>

#include "core/command.h"

namespace qor::shell {

// invoke_dispatch: the program's command handler. Gives false for a name that is not in the
// command table (the call is not answered; the bridge answers "Command NAME not found").
// Otherwise the call is consumed and answered exactly once: a sync command before this returns,
// an async one from its task on the shared runtime. Called on the main thread.
bool invoke_dispatch(App& app, std::string command, CallPayload args, std::string webview,
                     Reply reply);

// Runs a handler on the calling thread and answers through the invocation's reply: the value,
// the CommandError's sentence, or the text of any other escaping exception.
void run_handler(CommandHandler handler, Invocation& call);

}  // namespace qor::shell
