#pragma once

// The phone companion as the rest of the program sees it: start, the eight operations the
// commands and other windows call, and what the relay reports, as logs and companion:state.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app.h"
#include "qor/desk/pending_calls.h"

namespace qor::shell {

struct SetupSeams;

// Starts the companion in this window (the host); the running status, or the failure sentence.
// A companion that runs already answers its status and starts nothing.
desk::Reply companion_start(App& app);

// One operation, in the host: status, enable, disable, pair_begin, pair_cancel, pair_confirm,
// devices, revoke.
desk::Reply companion_handle(App& app, const std::string& op, const nlohmann::json& args);

// companion:state to this window's page and, in the host, to every joined window's page: each
// window's settings view shows the relay the host runs.
void companion_emit_state(App& app, const nlohmann::json& payload);

// The status while the companion is off.
nlohmann::json companion_stopped_status();

// Fills the desk's companion seams and the setup step's start (not in safe mode).
void companion_fill_seams(App& app, SetupSeams& seams);

}  // namespace qor::shell
