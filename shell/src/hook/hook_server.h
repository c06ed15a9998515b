#pragma once

// The hook server as the rest of the program sees it: started when this window becomes the desk
// host, stopped when the host window closes, the desk's delivery to a connection, consent, and
// the host-side operations behind hook_status and hook_revoke.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/app.h"
#include "qor/desk/pending_calls.h"
#include "qor/hook/exe_hash.h"
#include "qor/hook/frames.h"
#include "qor/hook/server.h"

namespace qor::shell {

class HookState;
HookState& hook_state(App& app);

// Starts the server in this window unless one is recorded already. Failures are logged.
void hook_start(App& app);
// Takes the server out of the slot, ends its accept loop and every connection, removes its
// socket and its hook.json. Nothing when none runs.
void hook_stop(App& app);
// The running server's shared context, or nothing.
std::shared_ptr<hook::HookShared> hook_server_handle(App& app);

// Whether `ident` may use the hook: at once when it is allowed already, else after the person's
// answer to hook:consent (denied after 120 s). `answer` is called once, from any thread.
void hook_ask_consent(App& app, const hook::AppIdent& ident, const hook::MeasuredExe& exe,
                      std::function<void(bool)> answer);
// The page's answer to question `n`; an unknown or expired number changes nothing.
void hook_answer_consent(App& app, std::uint64_t n, bool allow);

// The host-side operations: "status" and "revoke".
desk::Reply hook_handle(App& app, const std::string& op, const nlohmann::json& args);

// Fills the desk's hook seams (start, connections, delivery, operations).
void hook_fill_seams(App& app);

}  // namespace qor::shell
