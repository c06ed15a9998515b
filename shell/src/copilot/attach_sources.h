#pragma once

// Where files handed to the pane's upload control may come from: the open folder, the capture
// folder, and the files the user picked in this program's own file dialog (their own choice).

#include <string>

#include "core/app.h"
#include "qor/copilot/staging.h"

namespace qor::shell {

// Called with every path the native open dialog returned.
void remember_user_pick(const std::string& path);

// The sources as they stand now; the capture folder is left empty when it cannot be had (then
// nothing of it passes).
copilot::AttachSources attach_sources(App& app);

}  // namespace qor::shell
